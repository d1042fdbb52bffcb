// Keeps the two background engines running and feeds their results back into the state:
// search-only indexing with its 30-minute rescan, folder watching into the pipeline, the
// handling of each stored proposal (automatic acceptance included) and indexing progress.
#include "QuillmereApp/Model/AppModel.h"

#include "QuillmereApp/Model/FileActionRules.h"



#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace qxapp {

namespace {

constexpr auto rescanPeriod = std::chrono::minutes(30);
constexpr size_t existingFilesLimit = 20000;

bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The rule as the organizer takes it: only enabled destination rules with a template.
std::optional<qx::DestinationRule> destinationRule(const qx::RuleRecord& rule) {
    if (rule.kind != qx::RuleRecord::Kind::destination || !rule.enabled || !rule.folderTemplate) return std::nullopt;
    return qx::DestinationRule(rule.category, rule.docType, *rule.folderTemplate);
}

}  // namespace

void AppModel::startSearchIndexing() {
    if (!modelState_.isReady() || library_->isReadOnly()) return;
    std::vector<std::string> roots;
    for (const auto& folder : settings_->searchFolderPaths()) {
        if (isFolder(folder.toStdString())) roots.push_back(folder.toStdString());
    }

    search_->prepare(roots);

    auto gate = gate_;
    indexer_->configure(
        roots,
        [gate](const std::optional<IndexingProgress>& progress) {
            gate->deliver([progress](AppModel& model) { model.updateLightIndexing(progress); });
        },
        [gate](const qx::FileRecord& record) {
            gate->deliver([record](AppModel& model) { model.engine().update(record); });
        });
    indexer_->start();

    // One rescan loop at a time; every new start begins the period again.
    if (rescan_) rescan_->cancel();
    scheduleRescan();
}

void AppModel::scheduleRescan() {
    rescan_ = clock_->schedule(rescanPeriod, this, [this] {
        indexer_->start();
        std::vector<std::string> roots;
        for (const auto& folder : searchFolders()) {
            if (isFolder(folder)) roots.push_back(folder);
        }
        search_->refreshCatalog(roots);
        scheduleRescan();
    });
}

void AppModel::startWatching() {
    // Proposals could not be stored, let alone moved.
    if (library_->isReadOnly()) return;
    std::vector<std::string> folders;
    for (const auto& path : settings_->watchedFolderPaths()) {
        const std::string folder = path.toStdString();
        if (isFolder(folder) && isAllowed(folder)) folders.push_back(folder);
    }
    std::vector<qx::DestinationRule> destinationRules;
    for (const auto& rule : rules_) {
        if (auto destination = destinationRule(rule)) destinationRules.push_back(*destination);
    }

    watcher_->start(folders);

    auto gate = gate_;
    pipeline_->setProgressHandler([gate](const IndexingProgress& progress) {
        gate->deliver([progress](AppModel& model) { model.updateIndexing(progress); });
    });
    PipelineService::Configuration configuration;
    configuration.language = settings_->language();
    configuration.rules = std::move(destinationRules);
    configuration.organizedRoot = settings_->organizedRoot().toStdString();
    configuration.folders = folders;
    configuration.renameClearNames = settings_->renameClearNames();
    pipeline_->configure(configuration, [gate](const qx::FileRecord& record) {
        gate->deliver([record](AppModel& model) { model.arrivals_->processed(record); });
    });
    if (modelState_.isReady()) {
        auto pipeline = pipeline_;
        auto watcher = watcher_;
        // The walk may take a while: off the model's thread.
        runInBackground([pipeline, watcher, folders] {
            auto files = watcher->existingFiles(folders, existingFilesLimit);
            pipeline->enqueue(files, false);
        });
    }

    if (watching_) return;
    watching_ = true;
    watcher_->setEventHandler(
        [gate](const WatchEvent& event) { gate->deliver([event](AppModel& model) { model.handle(event); }); });
}

void AppModel::handle(const WatchEvent& event) {
    if (event.kind == WatchEvent::Kind::removed) {
        auto found = library_->fileAtPath(event.path);
        if (!found || !*found) return;
        const auto status = (*found)->status;
        if (status != qx::FileRecord::Status::new_ && status != qx::FileRecord::Status::proposed) return;
        (void)library_->removeFile(event.path);
        syncEngine((*found)->id);
        reloadLists();
        return;
    }
    if (modelState_.isReady()) pipeline_->enqueue({event.path}, true);
}

void AppModel::updateLightIndexing(const std::optional<IndexingProgress>& progress) {
    auto step = tracker_.lightReport(progress);
    setIndexing(tracker_.shown());
    if (step.firstIndexingFinished) markFirstIndexingDone();
    if (step.ended) {
        if (auto count = library_->countWithStatus(std::nullopt)) setTotalFiles(int(*count));
        // The pass filled the library's page cache with what it wrote; nothing reads it at rest.
        library_->releaseMemory();
    }
}

void AppModel::updateIndexing(const IndexingProgress& progress) {
    auto step = tracker_.pipelineReport(progress, settings_->onboardingDone());
    setIndexing(tracker_.shown());
    if (step.firstIndexingFinished) markFirstIndexingDone();
    if (step.ended) refresh();
}

}  // namespace qxapp
