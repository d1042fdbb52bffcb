#include "QuillmereApp/Model/ProductionServices.h"

#include "QuillmereApp/Model/AppLog.h"
#include "QuillmereApp/Model/OnDeviceAdapters.h"
#include "QuillmereApp/Model/SearchRules.h"
#include "QuillmereApp/Model/SpotlightSearch.h"

#include "QXAI/Embedder.h"
#include "QXCore/FilePath.h"
#include "QXIndex/FileCatalog.h"
#include "QXWatch/FolderWatcher.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace qxapp {

namespace {

// The watcher hands out events on its own thread; they are drained on the model's thread in
// arrival order and passed on one by one.
class FolderWatcherAdapter final : public QObject, public WatcherService {
public:
    FolderWatcherAdapter() {
        QPointer<QObject> self(this);
        watcher_.setReadyHandler([self] {
            // Runs on the watcher's thread; the pointer test races only with destruction, which
            // stops the watcher (and with it these calls) first.
            if (self)
                QMetaObject::invokeMethod(
                    self,
                    [self] {
                        if (self) static_cast<FolderWatcherAdapter*>(self.data())->drain();
                    },
                    Qt::QueuedConnection);
        });
    }
    ~FolderWatcherAdapter() override { watcher_.stop(); }

    void setEventHandler(std::function<void(const WatchEvent&)> onEvent) override {
        handler_ = std::move(onEvent);
        drain();
    }
    void start(const std::vector<std::string>& folders) override { watcher_.start(folders); }
    std::vector<std::string> existingFiles(const std::vector<std::string>& folders, size_t limit) override {
        return qx::FolderWatcher::existingFiles(folders, limit);
    }

private:
    void drain() {
        if (!handler_) return;
        for (const auto& event : watcher_.takeAvailable()) {
            const auto kind = event.type == qx::FolderWatcher::Event::Type::changed ? WatchEvent::Kind::changed
                                                                                    : WatchEvent::Kind::removed;
            handler_(WatchEvent{kind, event.path});
        }
    }

    qx::FolderWatcher watcher_;
    std::function<void(const WatchEvent&)> handler_;
};

class CatalogAdapter final : public QObject, public CatalogService {
public:
    CatalogAdapter(std::shared_ptr<qx::FileCatalog> catalog, std::shared_ptr<qx::Library> library)
        : catalog_(catalog), search_(catalog, SpotlightSearch::libraryContent(std::move(library))) {}

    void search(const std::vector<std::string>& words, const std::vector<std::string>& anchors,
                const std::vector<std::string>& scopes, int limit,
                std::function<void(std::vector<CatalogItem>)> done) override {
        if (!catalog_) {
            done({});
            return;
        }
        search_.search(words, anchors, scopes, limit, this, [done](std::vector<SpotlightSearch::Item> found) {
            std::vector<CatalogItem> items;
            items.reserve(found.size());
            for (const auto& item : found) {
                items.push_back(CatalogItem{item.path, item.isApp, item.isFolder(), item.nameMatches, item.partial,
                                            item.moneyChecked});
            }
            done(std::move(items));
        });
    }
    qx::FileRecord record(const CatalogItem& item) const override {
        SpotlightSearch::Item found;
        found.path = item.path;
        found.name = qx::filepath::lastComponent(item.path);
        found.isApp = item.isApp;
        found.folder = item.isFolder;
        found.nameMatches = item.nameMatches;
        found.partial = item.partial;
        found.moneyChecked = item.moneyChecked;
        return SpotlightSearch::record(found);
    }
    bool isMoneyWord(const std::string& word) const override { return SpotlightSearch::isMoneyWord(word); }
    std::vector<std::string> moneyPrefixes() const override {
        std::vector<std::string> prefixes;
        for (auto prefix : SpotlightSearch::moneyPrefixes()) prefixes.emplace_back(prefix);
        return prefixes;
    }
    void refresh(const std::vector<std::string>& roots) override {
        if (!catalog_) return;
        std::lock_guard guard(refreshing_);
        (void)catalog_->refresh(roots, qx::FileCatalog::applicationFolders());
    }
    void releaseIdleMemory() override {
        if (catalog_) catalog_->releaseIdleReaders();
    }

private:
    std::shared_ptr<qx::FileCatalog> catalog_;
    SpotlightSearch search_;
    std::mutex refreshing_;  // one walk at a time
};

}  // namespace

std::unique_ptr<WatcherService> makeFolderWatcher() {
    return std::make_unique<FolderWatcherAdapter>();
}

std::unique_ptr<CatalogService> makeCatalog(std::shared_ptr<qx::Library> library) {
    auto opened = qx::FileCatalog::open(qx::FileCatalog::standardPath());
    if (!opened) {
        AppLog::search().warning(
            QStringLiteral("catalogo non disponibile: %1").arg(QString::fromStdString(opened.error().message)));
        // The catalogue is only a cache of what is on disk: a private one serves this run.
        const auto fallback =
            std::filesystem::temp_directory_path() / ("quillmere-catalog-" + std::to_string(::getpid()) + ".sqlite");
        opened = qx::FileCatalog::open(fallback.string());
    }
    return std::make_unique<CatalogAdapter>(opened ? *opened : nullptr, std::move(library));
}

std::optional<std::string> quickText(const std::string& path) {
    // Search reads files the indexer may not have read yet: in a reader helper too, under the
    // same limits.
    static const std::shared_ptr<FileReader> reader = makeFileReader(search::quickTextLength, 64, false, 1);
    auto inspection = reader->inspect(path);
    if (!inspection || inspection->text.empty()) return std::nullopt;
    return inspection->text;
}

ServiceFactory standardServices() {
    // One embedder for the whole process: the pipeline, search and the light indexer share it.
    auto embedder = std::make_shared<qx::Embedder>(qx::ModelCatalog::embedder);
    auto fileEmbedder = makeFileEmbedder(embedder);
    auto clock = std::make_shared<SystemAppClock>();

    ServiceFactory factory;
    factory.clock = clock;
    factory.embedder = [fileEmbedder] { return fileEmbedder; };
    factory.catalog = [](std::shared_ptr<qx::Library> library) { return makeCatalog(std::move(library)); };
    factory.watcher = [] { return makeFolderWatcher(); };
    factory.pipelineReader = [] { return makeFileReader(4000, 768, true); };
    factory.describer = [] { return makeFileDescriber(); };
    factory.indexerReader = [] {
        // Reading ahead on half the cores, at idle priority in the helpers, keeps indexing quick
        // without being felt on the desktop.
        return makeFileReader(4000, 512, true, int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u)));
    };
    factory.installer = [] { return makeModelInstaller(); };
    factory.quickText = [](const std::string& path) { return quickText(path); };
    return factory;
}

}  // namespace qxapp
