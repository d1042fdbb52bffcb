#include "QuillmereApp/Model/OnDeviceAdapters.h"

#include "QuillmereApp/Model/LightIndexer.h"
#include "QuillmereApp/Model/Pipeline.h"

#include "QuillmereApp/Model/AppLog.h"

#include "QXAI/Describer.h"
#include "QXAI/Embedder.h"
#include "QXAI/MemoryBudget.h"
#include "QXAI/ModelDownloader.h"
#include "QXReader/FileInspector.h"
#include "QXReader/ReaderPool.h"

#include <algorithm>
#include <thread>

namespace qxapp {

namespace {

// The pipeline's or the light indexer's services with the clock put in; the adapter that
// holds them owns the clock, so it outlives their timers.
template <typename Services>
Services withClock(Services services, AppClock* clock) {
    services.clock = clock;
    return services;
}

// Pictures and PDFs are read in helper processes (the program beside the app, or named by
// $QUILLMERE_READER), never in this process: without the program they read as unreadable.
class InspectorReader final : public FileReader {
public:
    InspectorReader(int64_t maxText, int64_t maxSide, bool recognize, int helpers)
        : pool_(qx::FileInspector(maxText, maxSide, recognize), helpers,
                qx::ReaderPool::findHelper().value_or(std::filesystem::path())) {}
    qx::Result<qx::Inspection> inspect(const std::string& path) override { return pool_.inspect(path); }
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
        options.log = [](const std::string& detail) {
            AppLog::models().warning(QStringLiteral("download: ") + QString::fromStdString(detail));
        };
        const qx::ModelDownloader downloader(options);
        return downloader.installMissing(
            specs,
            [&onProgress](qx::ModelDownloader::Progress p) {
                onProgress(Progress{p.bytesDone, p.bytesTotal});
            },
            stop);
    }
};

}  // namespace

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

namespace qxapp {

namespace {

class PipelineAdapter final : public PipelineService {
public:
    PipelineAdapter(Pipeline::Services services, std::shared_ptr<AppClock> clock)
        : clock_(std::move(clock)), pipeline_(withClock(std::move(services), clock_.get())) {}

    void setProgressHandler(std::function<void(const IndexingProgress&)> onProgress) override {
        pipeline_.setProgressHandler([onProgress](Pipeline::Progress p) { onProgress(p); });
    }
    void configure(const Configuration& c, std::function<void(const qx::FileRecord&)> onUpdate) override {
        pipeline_.configure(c.language, c.rules, c.organizedRoot, c.folders, c.renameClearNames, std::move(onUpdate));
    }
    void enqueue(const std::vector<std::string>& paths, bool urgent) override { pipeline_.enqueue(paths, urgent); }
    std::optional<std::vector<float>> embedQuery(const std::string& text) override {
        return pipeline_.embedQuery(text);
    }

private:
    std::shared_ptr<AppClock> clock_;  // outlives the pipeline's timers
    Pipeline pipeline_;
};

}  // namespace

std::shared_ptr<PipelineService> makePipeline(std::shared_ptr<qx::Library> library,
                                              std::shared_ptr<FileEmbedder> embedder,
                                              std::shared_ptr<FileDescriber> describer,
                                              std::shared_ptr<AppClock> clock) {
    Pipeline::Services services;
    services.library = std::move(library);
    services.reader = makeFileReader(4000, 768, true);
    services.describer = std::move(describer);
    services.embedder = std::move(embedder);
    return std::make_shared<PipelineAdapter>(std::move(services), std::move(clock));
}

}  // namespace qxapp

namespace qxapp {

namespace {

class LightIndexerAdapter final : public IndexerService {
public:
    LightIndexerAdapter(LightIndexer::Services services, std::shared_ptr<AppClock> clock)
        : clock_(std::move(clock)), indexer_(withClock(std::move(services), clock_.get())) {}

    void configure(const std::vector<std::string>& roots,
                   std::function<void(const std::optional<IndexingProgress>&)> onProgress,
                   std::function<void(const qx::FileRecord&)> onUpdate) override {
        indexer_.configure(
            roots, [onProgress](std::optional<LightIndexer::Progress> p) { onProgress(p); }, std::move(onUpdate));
    }
    void start() override { indexer_.start(); }

private:
    std::shared_ptr<AppClock> clock_;
    LightIndexer indexer_;
};

}  // namespace

std::unique_ptr<IndexerService> makeLightIndexer(std::shared_ptr<qx::Library> library,
                                                 std::shared_ptr<FileEmbedder> embedder,
                                                 std::shared_ptr<AppClock> clock) {
    LightIndexer::Services services;
    services.library = std::move(library);
    // Reading ahead on half the cores, at idle priority in the helpers, keeps indexing quick
    // without being felt on the desktop.
    services.reader = makeFileReader(4000, 512, true, int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u)));
    services.embedder = std::move(embedder);
    return std::make_unique<LightIndexerAdapter>(std::move(services), std::move(clock));
}

}  // namespace qxapp
