/*
 * Puts the reading pool, the embedder, the describer and the model downloader behind the
 * interfaces the app works with. Calls are mostly passed straight on; describing first gathers its
 * inputs into a request, and downloading translates progress and logs details. The classes are
 * hidden in the unnamed namespace, so callers get them only from the make functions at the end.
 * The embedder comes from outside and can be shared, while the reader and the describer own their
 * engines.
 */
#include "QuillmereApp/Model/OnDeviceAdapters.h"

#include "QuillmereApp/Model/AppLog.h"

#include "QXAI/Describer.h"
#include "QXAI/Embedder.h"
#include "QXAI/MemoryBudget.h"
#include "QXAI/ModelDownloader.h"
#include "QXReader/FileInspector.h"
#include "QXReader/ReaderPool.h"

namespace qxapp {

namespace {

// Pictures and PDFs are read in helper processes (the program beside the app, or named by
// $QUILLMERE_READER), never in this process: without the program they read as unreadable.
class InspectorReader final : public FileReader {
public:
    // A helper program that is not found gives the pool an empty path instead of an error here, so
    // construction goes through either way.
    InspectorReader(int64_t maxText, int64_t maxSide, bool recognize, int helpers)
        : pool_(qx::FileInspector(maxText, maxSide, recognize), helpers,
                qx::ReaderPool::findHelper().value_or(std::filesystem::path())) {}
    qx::Result<qx::Inspection> inspect(const std::string& path) override { return pool_.inspect(path); }
    // LightIndexer sizes its reading by this number: 3 helpers mean 3 reading threads and up to 6
    // files ahead.
    int parallelReads() const override { return pool_.helperCount(); }

private:
    qx::ReaderPool pool_;
};

class EmbedderAdapter final : public FileEmbedder {
public:
    explicit EmbedderAdapter(std::shared_ptr<qx::Embedder> embedder) : embedder_(std::move(embedder)) {}
    qx::Result<std::vector<float>> embedDocument(const std::string& text,
                                                 const std::optional<std::string>& title) override {
        return embedder_->embedDocument(text, title);
    }
    std::vector<qx::Result<std::vector<float>>> embedDocuments(const std::vector<std::string>& texts) override {
        return embedder_->embedDocuments(texts);
    }
    qx::Result<std::vector<float>> embedImage(const qx::RgbImage& pixels) override {
        return embedder_->embedImage(pixels);
    }
    qx::Result<std::vector<float>> embedQuery(const std::string& text) override { return embedder_->embedQuery(text); }
    void releaseImages() override { embedder_->releaseImages(); }
    void unload() override { embedder_->unload(); }
    // The one call that does not go through embedder_: it trims by a static function.
    void trimMemory() override { qx::MemoryBudget::trim(); }
    qx::Status load() override { return embedder_->load(); }

private:
    std::shared_ptr<qx::Embedder> embedder_;
};

class DescriberAdapter final : public FileDescriber {
public:
    DescriberAdapter() : describer_(qx::ModelCatalog::describer) {}
    qx::Result<qx::FileCard> describe(const std::string& fileName, const qx::Inspection& inspection,
                                      qx::NamingLanguage language) override {
        // The request is filled from a constant inspection, so the caller's copy stays as it was
        // and can still be stored afterwards.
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
    qx::Describer describer_;
};

class DownloaderAdapter final : public ModelInstaller {
public:
    qx::Status installMissing(const std::vector<qx::ModelSpec>& specs, std::function<void(const Progress&)> onProgress,
                              std::stop_token stop) override {
        qx::ModelDownloader::Options options;
        // Details go to the models log as warnings; the outcome itself reaches the caller through
        // the returned status.
        options.log = [](const std::string& detail) {
            AppLog::models().warning(QStringLiteral("download: ") + QString::fromStdString(detail));
        };
        // Built for each call, so nothing carries over from one installation to the next.
        const qx::ModelDownloader downloader(options);
        // The progress handler is captured by reference, which holds only while this call lasts,
        // and it is called without a check, so it must not be empty.
        return downloader.installMissing(
            specs,
            [&onProgress](qx::ModelDownloader::Progress p) {
                onProgress(Progress{p.bytesDone, p.bytesTotal});
            },
            stop);
    }
};

}  // namespace

// Each call creates a pool of its own, so two readers with different limits do not share helpers.
std::shared_ptr<FileReader> makeFileReader(int64_t maxTextLength, int64_t maxImageSide, bool recognizeText,
                                           int parallelReads) {
    return std::make_shared<InspectorReader>(maxTextLength, maxImageSide, recognizeText, parallelReads);
}
std::shared_ptr<FileEmbedder> makeFileEmbedder(std::shared_ptr<qx::Embedder> embedder) {
    return std::make_shared<EmbedderAdapter>(std::move(embedder));
}
std::shared_ptr<FileDescriber> makeFileDescriber() {
    return std::make_shared<DescriberAdapter>();
}
std::shared_ptr<ModelInstaller> makeModelInstaller() {
    return std::make_shared<DownloaderAdapter>();
}

}  // namespace qxapp
