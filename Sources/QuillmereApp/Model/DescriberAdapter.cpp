// Kept apart from the other adapters: the describer's headers and the library's cannot share
// one translation unit (both declare a month value of their own).
#include "QuillmereApp/Model/DescriberAdapter.h"

#include "QXAI/Describer.h"

namespace qxapp {

namespace {

// The reader's pictures are RGB; the model takes RGBA.
std::optional<qx::RgbaImage> withAlpha(const std::optional<qx::RgbImage>& image) {
    if (!image || image->empty()) return std::nullopt;
    qx::RgbaImage rgba;
    rgba.width = image->width;
    rgba.height = image->height;
    const size_t count = size_t(image->width) * size_t(image->height);
    if (image->pixels.size() < count * 3) return std::nullopt;
    rgba.pixels.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        rgba.pixels[i * 4 + 0] = image->pixels[i * 3 + 0];
        rgba.pixels[i * 4 + 1] = image->pixels[i * 3 + 1];
        rgba.pixels[i * 4 + 2] = image->pixels[i * 3 + 2];
        rgba.pixels[i * 4 + 3] = 255;
    }
    return rgba;
}

class DescriberAdapter final : public FileDescriber {
public:
    DescriberAdapter() : describer_(qx::ModelCatalog::describer) {}
    qx::Result<qx::FileCard> describe(const std::string& fileName, const qx::Inspection& inspection,
                                      qx::NamingLanguage language) override {
        qx::DescribeRequest request;
        request.fileName = fileName;
        request.guessedKind = inspection.guessedKind;
        request.text = inspection.text;
        request.image = withAlpha(inspection.image);
        request.facts = inspection.facts;
        request.language = language;
        return describer_.describe(request);
    }
    void unload() override { describer_.unload(); }

private:
    qx::Describer describer_;
};

}  // namespace

std::shared_ptr<FileDescriber> makeFileDescriber() { return std::make_shared<DescriberAdapter>(); }

}  // namespace qxapp
