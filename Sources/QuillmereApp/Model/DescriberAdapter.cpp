/*
 * Copies a file name, the fields of an inspection and the naming language into one request for the
 * vision-language model and returns the model's result unchanged, failures included.
 */
#include "QuillmereApp/Model/DescriberAdapter.h"

#include "QXAI/Describer.h"

namespace qxapp {

namespace {

class DescriberAdapter final : public FileDescriber {
public:
    DescriberAdapter() : describer_(qx::ModelCatalog::describer) {}
    qx::Result<qx::FileCard> describe(const std::string& fileName, const qx::Inspection& inspection,
                                      qx::NamingLanguage language) override {
        qx::DescribeRequest request;
        request.fileName = fileName;
        request.guessedKind = inspection.guessedKind;
        request.text = inspection.text;
        request.image = inspection.image;
        request.facts = inspection.facts;
        request.language = language;
        return describer_.describe(request);
    }
    void unload() override { describer_.unload(); }

private:
    // Lives as long as the adapter, so whatever it has loaded can serve later files until unload()
    // is called.
    qx::Describer describer_;
};

}  // namespace

std::shared_ptr<FileDescriber> makeFileDescriber() {
    return std::make_shared<DescriberAdapter>();
}

}  // namespace qxapp
