// The one application model: owns every service and the state every window shows.
//
//   qxapp::AppModel model(qxapp::standardServices());   // built once, on the Qt thread
//   model.start();                                       // recovery, lists, indexing, watching
//   QObject::connect(&model, &qxapp::AppModel::arrivalsChanged, view, &View::reload);
//   if (auto error = model.accept(record, std::nullopt, qx::Uuid::random(), true)) show(*error);
//
// Lives on the thread of the Qt event loop and must be used there only: every operation,
// accessor and signal. Services work on their own threads; their results come back as
// queued calls and are dropped once the model is gone. Each observable value has its own
// change signal, emitted only when the value really changed.
//
// Views hold it as a plain reference, AppModel&: the shell builds it before the first window
// and destroys it after the last one (and after the panels it owns), so no view can outlive
// it, and a weak pointer with its "is it still there?" checks would guard against nothing.
#pragma once

#include "QuillmereApp/Model/AppClock.h"
#include "QuillmereApp/Model/AppServices.h"
#include "QuillmereApp/Model/AppSettings.h"
#include "QuillmereApp/Model/IndexingProgress.h"
#include "QuillmereApp/Model/IndexingTracker.h"
#include "QuillmereApp/Model/ModelState.h"
#include "QuillmereApp/Model/Toast.h"

#include "QXCore/FileMover.h"
#include "QXCore/JournalEntry.h"
#include "QXIndex/Library.h"
#include "QXIndex/SQLiteJournal.h"
#include "QXIndex/SearchEngine.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

namespace qxapp {

class AppModel final : public QObject {
    Q_OBJECT

public:
    using Toast = qxapp::Toast;
    using ModelState = qxapp::ModelState;

    // However fast a download fails, its progress line shows this long first, so that a new
    // attempt is seen to try before its failure comes back.
    static constexpr AppClock::Duration minimumAttempt{1200};

    // The answer of local search: the interpreted query and at most 40 hits, best first.
    struct LocalResult {
        qx::ParsedQuery parsed;
        std::vector<qx::SearchHit> hits;
    };

    // Builds every service; touches no user file and starts nothing (that is start()).
    explicit AppModel(ServiceFactory services, QObject* parent = nullptr);
    ~AppModel() override;

    // --- services ---
    AppSettings& settings() { return *settings_; }
    qx::Library& library() { return *library_; }
    const std::shared_ptr<qx::Library>& sharedLibrary() const { return library_; }
    qx::SQLiteJournal& journal() { return *journal_; }
    // The search cache. It loads on a worker (see start()) and never makes this thread wait:
    // until engine().loaded(), searches are answered from the library (searchLocal does so).
    qx::SearchEngine& engine() { return *engine_; }
    qx::FileMover& mover() { return *mover_; }
    // The clock every wait of the model and of its views goes through.
    const std::shared_ptr<AppClock>& clock() const { return clock_; }

    // --- observable state ---
    const std::vector<qx::FileRecord>& arrivals() const { return arrivals_; }
    const std::vector<qx::JournalEntry>& history() const { return history_; }
    const std::vector<qx::ProjectRecord>& projects() const { return projects_; }
    const std::vector<qx::RuleRecord>& rules() const { return rules_; }
    const ModelState& modelState() const { return modelState_; }
    int totalFiles() const { return totalFiles_; }
    const std::optional<Toast>& toast() const { return toast_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    bool canAct() const { return canAct_; }
    const std::optional<IndexingProgress>& indexing() const { return indexing_; }

    // Views may clear these two (the toast panel on hide, the main window on dismiss).
    void setToast(const std::optional<Toast>& toast);
    void setLastError(const std::optional<QString>& error);

    std::vector<qx::ModelSpec> neededModels() const;
    bool isDownloading() const { return modelState_.isDownloading(); }
    // True until the first full indexing has finished once (the "firstIndexingDone" key).
    bool isFirstIndexing() const;

    // --- start-up and settings ---
    void start();
    // Reloads every list and the whole search cache: for callers that wrote to the library
    // themselves. The cache reloads on a worker; engine() waits for it. The model's own actions
    // keep the cache up to date record by record.
    void refresh();
    void settingsChanged();
    void installModels();

    // --- file actions ---
    bool isAllowed(const std::string& path) const;
    // None on success, else the error text (also in lastError()).
    std::optional<QString> accept(const qx::FileRecord& record, const std::optional<std::string>& name,
                                  const qx::Uuid& batch, bool showToast);
    void keep(const qx::FileRecord& record);
    void changeFolder(const qx::FileRecord& record, const std::string& folder);
    std::vector<qx::FileRecord> safeArrivals() const;
    void acceptAllSafe();
    void undo(const qx::JournalEntry& entry);
    void undoBatch(const qx::Uuid& batch);
    void undoDay(qx::Instant day);
    void undoLast();
    void addProject(const std::string& name);
    void assign(const qx::FileRecord& record, const std::optional<qx::ProjectRecord>& project);
    // Makes the file a member of the project; a file the library does not hold yet (a catalogue
    // hit, negative id) is stored first. A file that cannot be stored sets lastError.
    void addToProject(const qx::FileRecord& record, int64_t projectID);
    std::vector<qx::FileRecord> files(int64_t projectID);
    void save(const qx::RuleRecord& rule);
    void deleteRule(const qx::RuleRecord& rule);
    void open(const qx::FileRecord& record);
    void reveal(const qx::FileRecord& record);
    void copyFile(const qx::FileRecord& record);

    // --- indexing and watching ---
    void startSearchIndexing();
    void startWatching();

    // --- search ---
    // Both answer through `done` on the model's thread, never synchronously from a worker.
    void searchLocal(const std::string& text, const std::set<std::string>& removed,
                     std::function<void(LocalResult)> done);
    void addSpotlight(std::vector<qx::SearchHit> hits, const qx::ParsedQuery& parsed,
                      const std::set<std::string>& removed, std::function<void(std::vector<qx::SearchHit>)> done);

    // The error text when the library cannot be opened.
    static QString libraryUnavailableText(const QString& reason);
    // The banner's text when the library can only be read.
    static QString readOnlyLibraryText();

signals:
    void arrivalsChanged();
    void historyChanged();
    void projectsChanged();
    void rulesChanged();
    void modelStateChanged();
    void totalFilesChanged();
    void toastChanged();
    void lastErrorChanged();
    void indexingChanged();
    // The search cache finished loading after a search was answered from the library alone:
    // that answer may now be asked again for the cache's.
    void searchCacheLoaded();

private:
    // Lets callbacks on other threads reach the model only while it exists: the destructor
    // clears `model` under the lock, and work posted before that is discarded by Qt along
    // with the model's pending events. Thread-safe.
    struct Gate {
        std::mutex lock;
        AppModel* model = nullptr;
        // Runs `work` on the model's thread later, unless the model is gone by then.
        void deliver(std::function<void(AppModel&)> work);
    };
    struct AutoBatch {
        qx::Uuid id = qx::Uuid::random();
        int count = 0;
        std::shared_ptr<ScheduledWork> toastWait;
    };

    // Runs `work` on the model's thread later, unless the model is gone by then.
    void post(std::function<void()> work);
    // Runs `work` on a worker thread.
    static void runInBackground(std::function<void()> work);

    // Fills the search cache from the library on a worker. A load asked for while one runs is
    // made after it; nothing on this thread waits for either (the engine takes updates made
    // meanwhile into the new cache). awaitEngine() waits, for the destructor.
    void loadEngine();
    void awaitEngine();
    void setModelState(const ModelState& state);
    void setIndexing(const std::optional<IndexingProgress>& progress);
    void setTotalFiles(int count);
    void setArrivals(std::vector<qx::FileRecord> arrivals);
    // The lists of refresh() without the search engine's full reload: the model's own writes
    // bring the engine up to date record by record (syncEngine), which keeps an accept cheap
    // however large the library is. Does nothing while a bulk operation runs.
    void reloadLists();
    // Brings the engine's copy of one library row up to date (or drops it when it is gone).
    void syncEngine(std::optional<int64_t> id);
    void fail(const QString& text);
    void reconcileLibraryWithJournal();
    void rebuildMoverIfRootsChanged();
    std::vector<std::string> moverRoots() const;
    std::vector<std::string> watchedFolders() const;
    std::vector<std::string> searchFolders() const;

    void handle(const WatchEvent& event);
    void didProcess(const qx::FileRecord& record);
    void autoApply(const qx::FileRecord& record);
    void updateIndexing(const IndexingProgress& progress);
    void updateLightIndexing(const std::optional<IndexingProgress>& progress);
    void markFirstIndexingDone();
    void scheduleRescan();
    void refreshCatalog(const std::vector<std::string>& roots);
    // Every catalogue search begins the quiet period again; at its end the catalogue hands
    // back what it keeps for the next search.
    void releaseCatalogWhenQuiet();

    // One merge of catalogue results in flight: filled on the way, then merged.
    struct CatalogMerge {
        std::vector<qx::SearchHit> hits;
        std::vector<qx::QueryFilter> active;
        std::vector<std::string> words;
        std::vector<std::string> anchors;
        int64_t startedMs = 0;
        std::function<void(std::vector<qx::SearchHit>)> done;
        std::vector<CatalogItem> items;
        std::unordered_set<std::string> existing;
        std::mutex lock;  // guards texts while readers run
        std::map<std::string, std::string> texts;
        std::atomic<size_t> left{0};
    };
    void readCatalogTexts(std::shared_ptr<CatalogMerge> merge);
    void finishCatalogMerge(std::shared_ptr<CatalogMerge> merge);
    // Runs on a worker: holds the services it needs, never the model.
    static std::vector<qx::SearchHit> mergeCatalog(qx::Library& library, const qx::SearchEngine& engine,
                                                   const CatalogService& catalog, CatalogMerge& merge,
                                                   const std::map<std::string, std::string>& texts);

    ServiceFactory factory_;
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<AppClock> clock_;

    std::unique_ptr<AppSettings> settings_;
    std::shared_ptr<FileEmbedder> embedder_;
    std::shared_ptr<CatalogService> catalog_;
    std::shared_ptr<WatcherService> watcher_;
    std::shared_ptr<qx::Library> library_;
    std::shared_ptr<qx::SQLiteJournal> journal_;
    std::unique_ptr<qx::FileMover> mover_;
    std::vector<std::string> moverRoots_;
    std::shared_ptr<qx::SearchEngine> engine_;  // shared with searches running on workers
    // Loads of the search cache: one worker at a time, which loads again while asked to.
    struct EngineLoads {
        std::mutex lock;
        std::condition_variable finished;  // a run of loads ended (running turned false)
        bool running = false;  // guarded by lock
        bool again = false;    // guarded by lock
        bool answeredWithout = false;  // guarded by lock; a search was answered without the cache
    };
    std::shared_ptr<EngineLoads> engineLoads_ = std::make_shared<EngineLoads>();
    // How long a search's worker waits for a running load before the library answers alone: a
    // small library loads sooner, and its answer then comes from the cache at once.
    static constexpr std::chrono::milliseconds searchWaitsForLoad{300};
    std::future<void> engineLoad_;  // the running worker, until awaited
    std::shared_ptr<PipelineService> pipeline_;
    std::unique_ptr<IndexerService> indexer_;

    bool watching_ = false;
    std::optional<AutoBatch> autoBatch_;
    std::vector<qx::FileRecord> arrivals_;
    std::vector<qx::JournalEntry> history_;
    std::vector<qx::ProjectRecord> projects_;
    std::vector<qx::RuleRecord> rules_;
    ModelState modelState_;
    int totalFiles_ = 0;
    std::optional<Toast> toast_;
    std::optional<QString> lastError_;
    bool canAct_ = true;
    QString libraryUnavailable_;
    std::optional<IndexingProgress> indexing_;
    IndexingTracker tracker_;
    std::shared_ptr<ScheduledWork> rescan_;
    // While the mover holds moves the journal could not record (its disk was full), retries
    // now and then, so that they become undoable without waiting for the next start.
    void settleJournalLater();
    std::shared_ptr<ScheduledWork> settleRetry_;
    std::shared_ptr<ScheduledWork> catalogRest_;
    bool batching_ = false;
    uint64_t download_ = 0;  // number of the running download; 0 when none runs
    uint64_t downloadsStarted_ = 0;
    std::stop_source downloadStop_;  // asked to stop when the model goes
    std::shared_ptr<ScheduledWork> failureWait_;  // a quick failure held back (minimumAttempt)
};

}  // namespace qxapp
