/*
 * Drives two kinds of indexing over the same library: the light indexer, which makes the search
 * folders findable, and the pipeline, which describes files arriving in the watched folders.
 * startSearchIndexing() and startWatching() configure and start them, and may be called again when
 * settings or rules change. Progress and finished records come back through gate_, which hands
 * them to this object. Both progress streams feed one tracker, whose combined state is what
 * indexingChanged announces. Watcher events end in handle(), which queues the file or forgets it.
 */
#include "QuillmereApp/Model/IndexingControl.h"

#include "QuillmereApp/Model/AppSettings.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qxapp {

namespace {

constexpr auto rescanPeriod = std::chrono::minutes(30);
constexpr size_t existingFilesLimit = 20000;

// The pipeline with the clock its timers use, kept together: the walk that enqueues the files
// already there may hold the pipeline a moment longer than its owner.
struct ClockedPipeline {
    // The clock is declared before the pipeline and so is already set when clock.get() is read;
    // swapping the two members would break this.
    ClockedPipeline(std::shared_ptr<AppClock> owned, Pipeline::Services services)
        : clock(std::move(owned)), pipeline(withClock(std::move(services), clock.get())) {}
    static Pipeline::Services withClock(Pipeline::Services services, AppClock* clock) {
        services.clock = clock;
        return services;
    }
    std::shared_ptr<AppClock> clock;
    Pipeline pipeline;  // goes first
};

// The error code keeps this from throwing; a path that cannot be examined counts as no folder.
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

IndexingControl::IndexingControl(Services services, Reactions reactions, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      reactions_(std::move(reactions)),
      gate_(std::make_shared<OwnerGate<IndexingControl>>(this)) {
    Pipeline::Services piping;
    piping.library = services_.library;
    piping.reader = services_.pipelineReader;
    piping.describer = services_.describer;
    piping.embedder = services_.embedder;
    auto clocked = std::make_shared<ClockedPipeline>(services_.clock, std::move(piping));
    // Points at the pipeline but shares ownership of the whole pair, so any copy of pipeline_
    // keeps the clock alive as well.
    pipeline_ = std::shared_ptr<Pipeline>(clocked, &clocked->pipeline);

    LightIndexer::Services indexing;
    indexing.library = services_.library;
    indexing.reader = services_.indexerReader;
    indexing.embedder = services_.embedder;
    // A bare pointer: services_ must keep the clock until the indexer is gone, which the
    // destructor sees to.
    indexing.clock = services_.clock.get();
    indexer_ = std::make_unique<LightIndexer>(std::move(indexing));
}

IndexingControl::~IndexingControl() {
    // Closed before anything is torn down, because the indexer may still report while it stops and
    // the pipeline may outlive this object in a background walk.
    gate_->close();
    if (rescan_) rescan_->cancel();
    // The light indexer stops its thread before the services it uses go.
    indexer_.reset();
}

// --- progress ---

void IndexingControl::setIndexing(const std::optional<IndexingProgress>& progress) {
    // Repeated equal reports end here, so listeners hear only real changes.
    if (indexing_ == progress) return;
    indexing_ = progress;
    emit indexingChanged();
}

bool IndexingControl::isFirstIndexing() const {
    return !settingsValue::toBool(AppSettings::storedValue(AppSettings::firstIndexingDoneKey), false);
}

void IndexingControl::markFirstIndexingDone() {
    AppSettings::storeValue(AppSettings::firstIndexingDoneKey, true);
}

// Shows the tracker's state and not the report itself, since the pipeline may be at work too. The
// finished flag is stored before runEnded is called, so that reaction already sees it.
void IndexingControl::lightReported(const std::optional<IndexingProgress>& progress) {
    auto step = tracker_.lightReport(progress);
    setIndexing(tracker_.shown());
    if (step.firstIndexingFinished) markFirstIndexingDone();
    if (step.ended) {
        if (reactions_.runEnded) reactions_.runEnded();
        // The pass filled the library's page cache with what it wrote; nothing reads it at rest.
        services_.library->releaseMemory();
    }
}

void IndexingControl::pipelineReported(const IndexingProgress& progress) {
    auto step = tracker_.pipelineReport(progress, services_.settings->onboardingDone());
    setIndexing(tracker_.shown());
    if (step.firstIndexingFinished) markFirstIndexingDone();
    if (step.ended && reactions_.batchEnded) reactions_.batchEnded();
}

// --- search-only indexing ---

std::vector<std::string> IndexingControl::searchRoots() const {
    // Checked afresh on each call, so a rescan's catalog refresh takes in folders that have
    // appeared or gone since.
    std::vector<std::string> roots;
    for (const auto& folder : services_.settings->searchFolderPaths()) {
        if (isFolder(folder.toStdString())) roots.push_back(folder.toStdString());
    }
    return roots;
}

void IndexingControl::startSearchIndexing() {
    if (!services_.modelsReady() || services_.library->isReadOnly()) return;
    const auto roots = searchRoots();
    // Search gets its roots before the indexer starts, as the indexer's records are passed on to
    // search.update().
    services_.search->prepare(roots);

    // The callbacks hold the gate and not this object, so they can outlast it.
    auto gate = gate_;
    indexer_->configure(
        roots,
        [gate](std::optional<IndexingProgress> progress) {
            gate->deliver([progress](IndexingControl& control) { control.lightReported(progress); });
        },
        [gate](const qx::FileRecord& record) {
            gate->deliver([record](IndexingControl& control) { control.services_.search->update(record); });
        });
    indexer_->start();

    // One rescan loop at a time; every new start begins the period again.
    if (rescan_) rescan_->cancel();
    scheduleRescan();
}

// Each firing schedules the next, and rescan_ holds the newest timer so that one cancel() ends the
// loop. The indexer keeps the roots of its last configure(); only the search catalog gets a fresh
// list.
void IndexingControl::scheduleRescan() {
    rescan_ = services_.clock->schedule(rescanPeriod, this, [this] {
        indexer_->start();
        services_.search->refreshCatalog(searchRoots());
        scheduleRescan();
    });
}

// --- watching ---

void IndexingControl::startWatching(const std::vector<qx::RuleRecord>& rules) {
    // Proposals could not be stored, let alone moved.
    if (services_.library->isReadOnly()) return;
    // A folder has to exist and be allowed; the same list then serves the watcher, the pipeline
    // and the walk.
    std::vector<std::string> folders;
    for (const auto& path : services_.settings->watchedFolderPaths()) {
        const std::string folder = path.toStdString();
        if (isFolder(folder) && services_.allowed(folder)) folders.push_back(folder);
    }
    std::vector<qx::DestinationRule> destinationRules;
    for (const auto& rule : rules) {
        if (auto destination = destinationRule(rule)) destinationRules.push_back(*destination);
    }

    services_.watcher->start(folders);

    auto gate = gate_;
    pipeline_->setProgressHandler([gate](IndexingProgress progress) {
        gate->deliver([progress](IndexingControl& control) { control.pipelineReported(progress); });
    });
    const AppSettings& settings = *services_.settings;
    // Comes before the walk below, so that the files it queues meet the current language, rules
    // and folders.
    pipeline_->configure(settings.language(), std::move(destinationRules), settings.organizedRoot().toStdString(),
                         folders, settings.renameClearNames(), [gate](const qx::FileRecord& record) {
                             gate->deliver([record](IndexingControl& control) {
                                 if (control.reactions_.processed) control.reactions_.processed(record);
                             });
                         });
    // Without the models nothing is queued, but watching is still set up; handle() asks again for
    // each event.
    if (services_.modelsReady()) {
        // The walk and the library look-ups of the files it finds may take a while: off this
        // thread.
        runInBackground([pipeline = pipeline_, watcher = services_.watcher, folders] {
            auto files = watcher->existingFiles(folders, existingFilesLimit);
            pipeline->enqueue(files, false);
        });
    }

    // A repeated call renews folders, rules and pipeline settings above; the event handler is
    // installed just once.
    if (watching_) return;
    watching_ = true;
    services_.watcher->setEventHandler([gate](const WatchEvent& event) {
        gate->deliver([event](IndexingControl& control) { control.handle(event); });
    });
}

void IndexingControl::enqueue(const std::string& path, bool urgent) {
    pipeline_->enqueue({path}, urgent);
}

// A removal makes the library forget a file only while it is new or proposed; a record in another
// status stays. Any other event queues the path as urgent, ahead of what the walk queued as not
// urgent only in that flag.
void IndexingControl::handle(const WatchEvent& event) {
    if (event.kind == WatchEvent::Kind::removed) {
        auto found = services_.library->fileAtPath(event.path);
        // Two cases end here: the look-up failed, or it worked and no record has this path.
        if (!found || !*found) return;
        const auto status = (*found)->status;
        if (status != qx::FileRecord::Status::new_ && status != qx::FileRecord::Status::proposed) return;
        (void)services_.library->removeFile(event.path);
        if (reactions_.removed) reactions_.removed((*found)->id);
        return;
    }
    if (services_.modelsReady()) pipeline_->enqueue({event.path}, true);
}

}  // namespace qxapp
