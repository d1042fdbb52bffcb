// The one application model: owns every service and the state every window shows. Three parts
// carry most of it and the pages may connect to them directly: searchService() (both search
// stages, the query vector, the cache), arrivalsQueue() (the proposals, accept, keep, automatic
// moves) and indexingControl() (the pipeline, the light indexer, the watcher and their
// progress). The model forwards its own interface to them and re-emits their signals.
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
#include "QuillmereApp/Model/ArrivalsQueue.h"
#include "QuillmereApp/Model/IndexingControl.h"
#include "QuillmereApp/Model/IndexingProgress.h"
#include "QuillmereApp/Model/ModelState.h"
#include "QuillmereApp/Model/OwnerGate.h"
#include "QuillmereApp/Model/SearchService.h"
#include "QuillmereApp/Model/ShellSignals.h"
#include "QuillmereApp/Model/Toast.h"

#include "QXCore/FileMover.h"
#include "QXCore/JournalEntry.h"
#include "QXIndex/Library.h"
#include "QXIndex/SQLiteJournal.h"
#include "QXIndex/SearchEngine.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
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
    using LocalResult = SearchService::LocalResult;

    // Builds every service; touches no user file and starts nothing (that is start()).
    explicit AppModel(ServiceFactory services, QObject* parent = nullptr);
    ~AppModel() override;

    // --- services ---
    AppSettings& settings() { return *settings_; }
    // The requests between the views and the shell (quick-search panel, windows, shortcut).
    ShellSignals& shellSignals() { return shellSignals_; }
    qx::Library& library() { return *library_; }
    const std::shared_ptr<qx::Library>& sharedLibrary() const { return library_; }
    qx::SQLiteJournal& journal() { return *journal_; }
    // The search cache. It loads on a worker (see start()) and never makes this thread wait:
    // until engine().loaded(), searches are answered from the library (searchLocal does so).
    qx::SearchEngine& engine() { return search_->engine(); }
    qx::FileMover& mover() { return *mover_; }
    // The clock every wait of the model and of its views goes through.
    const std::shared_ptr<AppClock>& clock() const { return clock_; }

    // --- observable state ---
    const std::vector<qx::FileRecord>& arrivals() const { return arrivals_->arrivals(); }
    const std::vector<qx::JournalEntry>& history() const { return history_; }
    const std::vector<qx::ProjectRecord>& projects() const { return projects_; }
    const std::vector<qx::RuleRecord>& rules() const { return rules_; }
    const ModelState& modelState() const { return modelState_; }
    int totalFiles() const { return totalFiles_; }
    const std::optional<Toast>& toast() const { return toast_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    bool canAct() const { return canAct_; }
    const std::optional<IndexingProgress>& indexing() const { return indexing_->indexing(); }

    // Views may clear these two (the toast panel on hide, the main window on dismiss).
    void setToast(const std::optional<Toast>& toast);
    void setLastError(const std::optional<QString>& error);

    std::vector<qx::ModelSpec> neededModels() const;
    bool isDownloading() const { return modelState_.isDownloading(); }
    // True until the first full indexing has finished once (the "firstIndexingDone" key).
    bool isFirstIndexing() const { return indexing_->isFirstIndexing(); }

    // --- start-up and settings ---
    void start();
    // Reloads every list and the whole search cache: for callers that wrote to the library
    // themselves. The cache reloads on a worker; engine() waits for it. The model's own actions
    // keep the cache up to date record by record.
    void refresh();
    void settingsChanged();
    void installModels();

    // --- file actions ---
    // The arrivals and what is done with them: accept, keep, automatic moves.
    ArrivalsQueue& arrivalsQueue() { return *arrivals_; }
    bool isAllowed(const std::string& path) const { return arrivals_->isAllowed(path); }
    // None on success, else the error text (also in lastError()).
    std::optional<QString> accept(const qx::FileRecord& record, const std::optional<std::string>& name,
                                  const qx::Uuid& batch, bool showToast) {
        return arrivals_->accept(record, name, batch, showToast);
    }
    void keep(const qx::FileRecord& record) { arrivals_->keep(record); }
    void changeFolder(const qx::FileRecord& record, const std::string& folder) {
        arrivals_->changeFolder(record, folder);
    }
    std::vector<qx::FileRecord> safeArrivals() const { return arrivals_->safeArrivals(); }
    void acceptAllSafe() { arrivals_->acceptAllSafe(); }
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
    // The pipeline, the light indexer and the watcher, with the progress they report.
    IndexingControl& indexingControl() { return *indexing_; }
    void startSearchIndexing() { indexing_->startSearchIndexing(); }
    void startWatching() { indexing_->startWatching(rules_); }

    // --- search ---
    // The search of the pages: both stages in order, the query vector, the cache.
    SearchService& searchService() { return *search_; }
    // The two stages alone. Both answer through `done` on the model's thread, never
    // synchronously from a worker.
    void searchLocal(const std::string& text, const std::set<std::string>& removed,
                     std::function<void(LocalResult)> done) {
        search_->searchLocal(text, removed, std::move(done));
    }
    void addSpotlight(std::vector<qx::SearchHit> hits, const qx::ParsedQuery& parsed,
                      const std::set<std::string>& removed, std::function<void(std::vector<qx::SearchHit>)> done) {
        search_->addSpotlight(std::move(hits), parsed, removed, std::move(done));
    }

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
    void setModelState(const ModelState& state);
    void setTotalFiles(int count);
    // The lists of refresh() without the search engine's full reload: the model's own writes
    // bring the engine up to date record by record (syncEngine), which keeps an accept cheap
    // however large the library is. Does nothing while a bulk operation runs.
    void reloadLists();
    // Brings the engine's copy of one library row up to date (or drops it when it is gone).
    void syncEngine(std::optional<int64_t> id) { search_->sync(id); }
    void fail(const QString& text);
    void reconcileLibraryWithJournal();
    void rebuildMoverIfRootsChanged();
    std::vector<std::string> moverRoots() const;
    std::vector<std::string> watchedFolders() const;
    std::vector<std::string> searchFolders() const;

    ServiceFactory factory_;
    std::shared_ptr<OwnerGate<AppModel>> gate_;
    std::shared_ptr<AppClock> clock_;

    std::unique_ptr<AppSettings> settings_;
    ShellSignals shellSignals_;
    std::shared_ptr<FileEmbedder> embedder_;
    std::shared_ptr<qx::Library> library_;
    std::shared_ptr<qx::SQLiteJournal> journal_;
    std::unique_ptr<qx::FileMover> mover_;
    std::vector<std::string> moverRoots_;
    std::unique_ptr<SearchService> search_;
    std::unique_ptr<ArrivalsQueue> arrivals_;
    std::unique_ptr<IndexingControl> indexing_;

    std::vector<qx::JournalEntry> history_;
    std::vector<qx::ProjectRecord> projects_;
    std::vector<qx::RuleRecord> rules_;
    ModelState modelState_;
    int totalFiles_ = 0;
    std::optional<Toast> toast_;
    std::optional<QString> lastError_;
    bool canAct_ = true;
    QString libraryUnavailable_;
    // While the mover holds moves the journal could not record (its disk was full), retries
    // now and then, so that they become undoable without waiting for the next start.
    void settleJournalLater();
    std::shared_ptr<ScheduledWork> settleRetry_;
    bool batching_ = false;
    uint64_t download_ = 0;  // number of the running download; 0 when none runs
    uint64_t downloadsStarted_ = 0;
    std::stop_source downloadStop_;  // asked to stop when the model goes
    std::shared_ptr<ScheduledWork> failureWait_;  // a quick failure held back (minimumAttempt)
};

}  // namespace qxapp
