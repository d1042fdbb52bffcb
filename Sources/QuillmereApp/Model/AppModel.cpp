#include "QuillmereApp/Model/AppModel.h"

#include "QuillmereApp/Model/AppLog.h"
#include "QuillmereApp/Model/FileActionRules.h"

#include "QXIndex/Sqlite.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qxapp {

namespace {

// Bounds of the lists read on the model's thread.
constexpr int historyLimit = 2000;
constexpr int reconcileLimit = 500;

constexpr double stabilityWindowSeconds = 3.0;
constexpr auto journalRetryPeriod = std::chrono::seconds(15);

}  // namespace

QString AppModel::readOnlyLibraryText() {
    return QStringLiteral("L'archivio è su un disco o in un file di sola lettura: la ricerca funziona, ma non "
                          "sposto nessun file.");
}

QString AppModel::libraryUnavailableText(const QString& reason) {
    return QStringLiteral("Archivio non disponibile (") + reason +
           QStringLiteral("). Per sicurezza non sposto nessun file.");
}

AppModel::AppModel(ServiceFactory services, QObject* parent)
    : QObject(parent), factory_(std::move(services)), gate_(std::make_shared<OwnerGate<AppModel>>(this)) {
    clock_ = factory_.clock ? factory_.clock : std::make_shared<SystemAppClock>();

    settings_ = std::make_unique<AppSettings>();
    embedder_ = factory_.embedder();

    auto opened = qx::Library::standard();
    if (opened) {
        library_ = *opened;
        if (library_->isReadOnly()) {
            // Readable, so search keeps working; nothing is indexed, moved or undone.
            canAct_ = false;
            libraryUnavailable_ = readOnlyLibraryText();
            lastError_ = libraryUnavailable_;
        }
    } else {
        AppLog::library().warning(QStringLiteral("archivio non aperto: ") +
                                  QString::fromStdString(opened.error().message));
        auto memory = qx::Library::inMemory();
        if (!memory) {
            // Without even an in-memory library nothing can work; there is no safe way on.
            qFatal("Archivio non disponibile: %s", memory.error().message.c_str());
        }
        library_ = *memory;
        canAct_ = false;
        libraryUnavailable_ = libraryUnavailableText(QString::fromStdString(qx::sql::sentenceOnly(opened.error())));
        lastError_ = libraryUnavailable_;
    }

    // The catalogue reads the library's texts, so it comes once the library is open.
    SearchService::Services searching;
    searching.library = library_;
    searching.embedder = embedder_;
    searching.catalog = factory_.catalog(library_);
    searching.quickText = factory_.quickText;
    searching.clock = clock_;
    searching.searchFolders = [this] { return searchFolders(); };
    search_ = std::make_unique<SearchService>(std::move(searching));
    connect(search_.get(), &SearchService::cacheLoaded, this, &AppModel::searchCacheLoaded);
    journal_ = std::make_shared<qx::SQLiteJournal>(library_);
    moverRoots_ = moverRoots();
    std::vector<fs::path> roots(moverRoots_.begin(), moverRoots_.end());
    mover_ = std::make_unique<qx::FileMover>(*journal_, stabilityWindowSeconds, roots);
    ArrivalsQueue::Services queueing;
    queueing.library = library_;
    queueing.mover = [this]() -> qx::FileMover& { return *mover_; };
    queueing.search = search_.get();
    queueing.settings = settings_.get();
    queueing.clock = clock_;
    if (!canAct_) queueing.refusal = libraryUnavailable_;
    ArrivalsQueue::Reactions reactions;
    reactions.failed = [this](const QString& text) { fail(text); };
    reactions.toast = [this](const Toast& toast) { setToast(toast); };
    reactions.libraryChanged = [this] { reloadLists(); };
    arrivals_ = std::make_unique<ArrivalsQueue>(std::move(queueing), std::move(reactions));
    connect(arrivals_.get(), &ArrivalsQueue::arrivalsChanged, this, &AppModel::arrivalsChanged);

    IndexingControl::Services engines;
    engines.library = library_;
    engines.embedder = embedder_;
    engines.pipelineReader = factory_.pipelineReader();
    engines.describer = factory_.describer();
    engines.indexerReader = factory_.indexerReader();
    engines.watcher = factory_.watcher();
    engines.clock = clock_;
    engines.search = search_.get();
    engines.settings = settings_.get();
    engines.modelsReady = [this] { return modelState_.isReady(); };
    engines.allowed = [this](const std::string& path) { return isAllowed(path); };
    IndexingControl::Reactions reports;
    reports.processed = [this](const qx::FileRecord& record) { arrivals_->processed(record); };
    reports.removed = [this](std::optional<int64_t> id) {
        syncEngine(id);
        reloadLists();
    };
    reports.batchEnded = [this] { refresh(); };
    reports.runEnded = [this] {
        if (auto count = library_->countWithStatus(std::nullopt)) setTotalFiles(int(*count));
    };
    indexing_ = std::make_unique<IndexingControl>(std::move(engines), std::move(reports));
    connect(indexing_.get(), &IndexingControl::indexingChanged, this, &AppModel::indexingChanged);
    // Later, not inside the accept that found the change.
    connect(
        arrivals_.get(), &ArrivalsQueue::rereadNeeded, this,
        [this](const QString& path) { indexing_->enqueue(path.toStdString(), true); }, Qt::QueuedConnection);

    bool allInstalled = true;
    for (const auto& spec : neededModels()) allInstalled = allInstalled && spec.isInstalled();
    modelState_ = allInstalled ? ModelState::ready() : ModelState::missing();
}

AppModel::~AppModel() {
    search_->awaitLoads();
    downloadStop_.request_stop();
    gate_->close();
}

// --- observable state ---

void AppModel::setToast(const std::optional<Toast>& toast) {
    if (toast_ == toast) return;
    toast_ = toast;
    emit toastChanged();
}

void AppModel::setLastError(const std::optional<QString>& error) {
    if (lastError_ == error) return;
    lastError_ = error;
    emit lastErrorChanged();
}

void AppModel::fail(const QString& text) {
    setLastError(text);
}

void AppModel::setModelState(const ModelState& state) {
    if (modelState_ == state) return;
    modelState_ = state;
    emit modelStateChanged();
}

void AppModel::setTotalFiles(int count) {
    if (totalFiles_ == count) return;
    totalFiles_ = count;
    emit totalFilesChanged();
}

std::vector<qx::ModelSpec> AppModel::neededModels() const {
    if (settings_->organizeEnabled()) {
        auto all = qx::ModelCatalog::all();
        return {all.begin(), all.end()};
    }
    return {qx::ModelCatalog::embedder};
}

// --- mover roots ---

namespace {
std::vector<std::string> paths(const QStringList& list) {
    std::vector<std::string> result;
    for (const auto& item : list) result.push_back(item.toStdString());
    return result;
}
}  // namespace

std::vector<std::string> AppModel::watchedFolders() const {
    return paths(settings_->watchedFolderPaths());
}
std::vector<std::string> AppModel::searchFolders() const {
    return paths(settings_->searchFolderPaths());
}

std::vector<std::string> AppModel::moverRoots() const {
    return actions::allowedRoots(settings_->testMode(), AppSettings::practiceFolder().toStdString(),
                                 settings_->organizedRoot().toStdString(), watchedFolders());
}

void AppModel::rebuildMoverIfRootsChanged() {
    auto roots = moverRoots();
    if (roots == moverRoots_) return;
    // The mover keeps its roots for life: a new one over the same journal takes the new set.
    // Moves the old one could not record yet are offered to the journal first; any still left
    // are settled from the disk at the next start.
    (void)mover_->settleWaiting();
    moverRoots_ = std::move(roots);
    std::vector<fs::path> paths(moverRoots_.begin(), moverRoots_.end());
    mover_ = std::make_unique<qx::FileMover>(*journal_, stabilityWindowSeconds, paths);
}

// --- start-up ---

void AppModel::start() {
    (void)mover_->recover();
    reconcileLibraryWithJournal();
    // The lists now; the search cache, which holds every record, on a worker, so that a large
    // library does not hold up the first window. Searches and cache updates wait for it.
    reloadLists();
    search_->reload();
    if (settings_->onboardingDone()) {
        startSearchIndexing();
        if (settings_->organizeEnabled()) startWatching();
    }
}

void AppModel::reconcileLibraryWithJournal() {
    auto recent = journal_->recent(reconcileLimit);
    if (!recent) return;
    for (const auto& entry : *recent) {
        if (entry.status != qx::JournalEntry::Status::done) continue;
        if (entry.action != qx::JournalEntry::Action::move) continue;
        std::error_code ec;
        if (fs::exists(entry.fromPath, ec)) continue;
        if (!fs::exists(entry.toPath, ec)) continue;
        auto row = library_->fileAtPath(entry.fromPath);
        if (!row || !*row) continue;
        (void)library_->updatePath(entry.fromPath, entry.toPath);
        qx::FileRecord repaired = **row;
        repaired.path = entry.toPath;
        repaired.status = qx::FileRecord::Status::accepted;
        (void)library_->upsert(repaired);
    }
}

void AppModel::refresh() {
    if (batching_) return;
    reloadLists();
    // Whoever calls refresh() may have written to the library directly: reload everything, on a
    // worker like the first load, since reading a large library would stall the event loop.
    search_->reload();
}

void AppModel::reloadLists() {
    if (batching_) return;

    arrivals_->reload();

    auto history = journal_->recent(historyLimit);
    auto newHistory = history ? std::move(*history) : std::vector<qx::JournalEntry>{};
    if (newHistory != history_) {
        history_ = std::move(newHistory);
        emit historyChanged();
    }

    auto projects = library_->projects();
    auto newProjects = projects ? std::move(*projects) : std::vector<qx::ProjectRecord>{};
    if (newProjects != projects_) {
        projects_ = std::move(newProjects);
        emit projectsChanged();
    }

    auto rules = library_->rules();
    auto newRules = rules ? std::move(*rules) : std::vector<qx::RuleRecord>{};
    if (newRules != rules_) {
        rules_ = std::move(newRules);
        emit rulesChanged();
    }

    auto count = library_->countWithStatus(std::nullopt);
    setTotalFiles(count ? int(*count) : 0);
    settleJournalLater();
}

void AppModel::settleJournalLater() {
    if (settleRetry_ || mover_->unsettledCount() == 0) return;
    settleRetry_ = clock_->schedule(journalRetryPeriod, this, [this] {
        settleRetry_.reset();
        const size_t left = mover_->settleWaiting();
        reloadLists();  // the settled moves now show as done, with their undo
        if (left > 0) settleJournalLater();
    });
}

void AppModel::settingsChanged() {
    rebuildMoverIfRootsChanged();
    if (!isDownloading()) {
        for (const auto& spec : neededModels()) {
            if (!spec.isInstalled()) {
                setModelState(ModelState::missing());
                installModels();
                break;
            }
        }
    }
    // Settings and rules leave the library's files as they are: the engine needs no reload.
    reloadLists();
    startSearchIndexing();
    if (settings_->organizeEnabled()) startWatching();
}

void AppModel::installModels() {
    if (modelState_.isReady() || modelState_.isDownloading()) return;
    const auto needed = neededModels();
    int64_t missingBytes = 0;
    for (const auto& spec : needed) {
        if (!spec.isInstalled()) missingBytes += spec.approxBytes;
    }
    setModelState(ModelState::downloading(0.0, missingBytes));
    AppLog::models().info(QStringLiteral("download dei modelli avviato"));
    const AppClock::Duration startedAt = clock_->now();

    const uint64_t number = ++downloadsStarted_;
    download_ = number;
    auto installer = factory_.installer();
    auto gate = gate_;
    // Reports of one download reach the model only while that download is the running one:
    // a late report can never bring a finished or failed download back to "downloading".
    auto deliver = [gate, number](std::function<void(AppModel&)> apply) {
        gate->deliver([number, apply = std::move(apply)](AppModel& model) {
            if (model.download_ == number) apply(model);
        });
    };
    runInBackground([installer, needed, deliver, startedAt, stop = downloadStop_.get_token()] {
        auto result = installer->installMissing(
            needed,
            [deliver](const ModelInstaller::Progress& p) {
                deliver([p](AppModel& model) {
                    const double fraction = p.bytesTotal < 1 ? 0.0 : double(p.bytesDone) / double(p.bytesTotal);
                    model.setModelState(ModelState::downloading(fraction, p.bytesTotal));
                });
            },
            stop);
        deliver([result, startedAt](AppModel& model) {
            model.download_ = 0;
            if (!result) {
                const QString text = QString::fromStdString(result.error().message);
                AppLog::models().warning(QStringLiteral("download dei modelli non riuscito (%1): %2")
                                             .arg(result.error().code)
                                             .arg(text));
                // A failure that comes at once (no network) would leave the progress line on
                // screen for a few milliseconds: a new attempt would look like nothing happened.
                const auto shown = model.clock_->now() - startedAt;
                if (shown >= minimumAttempt) {
                    model.setModelState(ModelState::failed(text));
                } else {
                    model.failureWait_ = model.clock_->schedule(minimumAttempt - shown, &model, [&model, text] {
                        model.setModelState(ModelState::failed(text));
                    });
                }
                return;
            }
            AppLog::models().info(QStringLiteral("modelli installati"));
            model.setModelState(ModelState::ready());
            if (model.settings_->onboardingDone()) {
                model.startSearchIndexing();
                if (model.settings_->organizeEnabled()) model.startWatching();
            }
        });
    });
}

}  // namespace qxapp
