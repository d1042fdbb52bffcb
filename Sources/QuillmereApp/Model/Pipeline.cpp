/*
 * Paths offered by callers are filtered and queued here, then worked through by one thread that
 * reads, describes, names, embeds and stores each file as a proposal or a failure. `enqueue` fills
 * the queue and wakes `workLoop`, which hands each path to `process`; a file still being written
 * comes back to `enqueue` through a timer. `lock_` guards the queue, the counters and the
 * settings, and is released before disk, model or library work. `callbackLock_` keeps callbacks
 * one at a time and, where both are needed, is taken before `lock_`; the reverse order could
 * deadlock.
 */
#include "QuillmereApp/Model/Pipeline.h"

#include "QXCore/FileMover.h"
#include "QXCore/FilePath.h"
#include "QXCore/NameBuilder.h"
#include "QXCore/NameQuality.h"
#include "QXCore/PathGuard.h"
#include "QXCore/Slug.h"
#include "QXIndex/Library.h"
#include "QXWatch/Log.h"
#include "QuillmereApp/Model/AppSettings.h"

#include <QMetaObject>

#include <sys/stat.h>

#include <cmath>

namespace qxapp {

namespace {

constexpr const char* clearNameReason = "Nome già chiaro: lo tengo";

// `regular` stays false for folders, links and devices, which is how `process` drops them.
struct FileFacts {
    int64_t size = 0;
    qx::Instant modified{};
    bool regular = false;
};

// Facts of the item itself; a symbolic link is never taken for the file it points to.
std::optional<FileFacts> factsOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    FileFacts facts;
    facts.size = static_cast<int64_t>(st.st_size);
    facts.regular = S_ISREG(st.st_mode);
    // Seconds and nanoseconds are added before the cast, so the fraction survives as far as
    // `qx::Instant` can hold it; the 1 s and 3 s comparisons below work on this value.
    facts.modified = qx::Instant{std::chrono::duration_cast<qx::Instant::duration>(
        std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec})};
    return facts;
}

// Signed: negative when `a` is earlier than `b`. `process` relies on the sign to spot dates in the
// future, while `enqueue` takes the absolute value.
double secondsBetween(qx::Instant a, qx::Instant b) {
    return std::chrono::duration<double>(a - b).count();
}

// The watched folder a file belongs to: its parent, standardised with links resolved.
std::string scopeKey(const std::string& path) {
    // Only the direct parent counts: with `/home/u/Scaricati` watched,
    // `/home/u/Scaricati/old/a.pdf` gives the key `/home/u/Scaricati/old` and is out of scope.
    // `configure` resolves the watched folders too, so both sides compare as plain strings.
    // Resolving touches the disk, so callers do it before taking `lock_`.
    return qx::filepath::resolved(qx::filepath::parentPath(qx::filepath::standardized(path)));
}

}  // namespace

std::unordered_set<std::string> Pipeline::promisedNames(const std::string& path, const std::string& folder) const {
    // Only the names matter: reading the oldest proposals' names in the folder, not whole
    // records, keeps a burst of thousands of files linear. A failed read leaves the disk to
    // decide alone.
    auto names = services_.library->proposedNamesIn(folder, path, static_cast<int64_t>(uniquenessRecordLimit));
    if (!names) return {};
    return {std::make_move_iterator(names->begin()), std::make_move_iterator(names->end())};
}

// `context_` is created before the thread starts because the loop posts to it. Until `configure`
// supplies folders, `folders_` is empty and `enqueue` takes nothing.
Pipeline::Pipeline(Services services) : services_(std::move(services)), context_(std::make_unique<QObject>()) {
    organizedRoot_ = AppSettings::practiceFolder().toStdString();
    worker_ = std::thread([this] { workLoop(); });
}

Pipeline::~Pipeline() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock so the worker cannot test its wait condition, miss the change and
        // then sleep through the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    // The join waits for the file in work to finish; paths still queued are abandoned. It must
    // come before `context_` is destroyed, since the worker posts to that object until it ends.
    // Calls still queued on the context are then discarded with it.
    if (worker_.joinable()) worker_.join();
    idleWork_.reset();
    context_.reset();
}

qx::Instant Pipeline::now() const {
    return services_.wallClock ? services_.wallClock() : std::chrono::system_clock::now();
}

void Pipeline::setProgressHandler(std::function<void(Progress)> handler) {
    // Waiting for `callbackLock_` means the previous handler is no longer running once this
    // returns. A handler that called this itself would block on the lock its own report holds.
    std::lock_guard callbacks(callbackLock_);
    std::lock_guard guard(lock_);
    onProgress_ = std::move(handler);
}

void Pipeline::configure(qx::NamingLanguage language, std::vector<qx::DestinationRule> rules, std::string organizedRoot,
                         std::vector<std::string> folders, bool renameClearNames,
                         std::function<void(const qx::FileRecord&)> onUpdate) {
    // Copied before the arguments are moved from, so `configuration()` returns the folders as
    // given rather than resolved.
    Configuration given{language, rules, organizedRoot, folders, renameClearNames};
    std::unordered_set<std::string> resolved;
    for (const std::string& folder : folders) resolved.insert(qx::filepath::resolved(folder));
    std::vector<std::string> waiting;
    {
        std::lock_guard guard(lock_);
        // A snapshot: a path queued after this point is not judged here, but `process` checks the
        // scope again before reading it.
        waiting.assign(queue_.begin(), queue_.end());
    }
    // Resolving paths touches the disk: done before taking the lock.
    std::unordered_set<std::string> outside;
    for (const std::string& path : waiting)
        if (!resolved.contains(scopeKey(path))) outside.insert(path);

    // Holding both locks swaps all settings at once, and the old update callback cannot still be
    // running when this returns.
    std::lock_guard callbacks(callbackLock_);
    std::lock_guard guard(lock_);
    language_ = language;
    rules_ = std::move(rules);
    organizedRoot_ = qx::filepath::standardized(organizedRoot);
    renameClearNames_ = renameClearNames;
    onUpdate_ = std::move(onUpdate);
    folders_ = std::move(resolved);
    configuration_ = std::move(given);
    std::erase_if(queue_, [&](const std::string& path) { return outside.contains(path); });
    // Paths no longer waiting and out of scope leave `queued`; the one in work stays until done.
    for (const std::string& path : outside) queued_.erase(path);
}

Pipeline::Configuration Pipeline::configuration() const {
    std::lock_guard guard(lock_);
    return configuration_;
}

bool Pipeline::inScope(const std::string& path) const {
    return folders_.contains(scopeKey(path));
}

void Pipeline::enqueue(const std::vector<std::string>& paths, bool urgent) {
    const auto& library = services_.library;
    for (const std::string& path : paths) {
        {
            std::lock_guard guard(lock_);
            // A cheap early exit before the disk and library lookups; the insert further down
            // repeats the test because the lock is released in between.
            if (queued_.contains(path)) continue;
        }
        const std::string key = scopeKey(path);
        {
            std::lock_guard guard(lock_);
            if (!folders_.contains(key)) continue;
        }
        if (!qx::text::isValidUtf8(qx::filepath::lastComponent(path))) {
            qx::logNotice("pipeline", "nome non UTF-8 ignorato in " + qx::text::nfc(qx::filepath::parentPath(path)));
            continue;
        }
        bool take = true;
        // Without a library, or when the lookup fails, the file counts as unknown and is taken.
        auto known = library ? library->fileAtPath(path) : qx::Result<std::optional<qx::FileRecord>>(std::nullopt);
        if (known && *known) {
            const qx::FileRecord& record = **known;
            if (record.status == qx::FileRecord::Status::failed) {
                std::lock_guard guard(lock_);
                // `insert` reports true only the first time, so a failed file gets one retry and
                // later offers of it are refused.
                take = retriedFailures_.insert(path).second;  // once per process run
            } else if (record.status != qx::FileRecord::Status::new_) {
                auto facts = factsOf(path);
                const qx::Instant modified = facts ? facts->modified : qx::Instant{};
                // A file stored with date 10:00:00.0 and now at 10:00:00.4 is skipped; at 10:00:05
                // it is taken. The absolute value also catches a file replaced by an older copy.
                // If the file has vanished, the default instant normally differs, the path is
                // taken, and `process` drops it.
                take = std::fabs(secondsBetween(record.fileDate, modified)) > 1.0;
            }
        }
        if (!take) continue;
        std::lock_guard guard(lock_);
        if (!queued_.insert(path).second) continue;
        // Urgent paths go ahead of everything waiting, each in front of the one before: offering
        // a, then b, leaves b first.
        if (urgent)
            queue_.push_front(path);
        else
            queue_.push_back(path);
        ++batchTotal_;
    }
    bool needsReport = false;
    {
        std::lock_guard guard(lock_);
        needsReport = batchDone_ < batchTotal_;
    }
    // The offer's report goes out before the work loop can start on what it took.
    if (needsReport) report();
    {
        std::lock_guard guard(lock_);
        // The loop sleeps until `running_` is true, so raising it only after the report keeps a
        // new batch from starting early. If a batch is already under way, the loop may pick up the
        // new paths sooner.
        if (!running_ && !queue_.empty()) running_ = true;
    }
    wake_.notify_all();
}

void Pipeline::report() {
    // Taken before the counters are read, so a report waiting its turn carries current numbers and
    // cannot deliver older ones after newer ones. `lock_` is released again before the handler
    // runs.
    std::lock_guard callbacks(callbackLock_);
    std::function<void(Progress)> handler;
    Progress progress;
    {
        std::lock_guard guard(lock_);
        handler = onProgress_;
        progress = {batchDone_, batchTotal_, averageSeconds_};
    }
    if (handler) handler(progress);
}

bool Pipeline::isIdle() const {
    std::lock_guard guard(lock_);
    // `running_` stays true while the last file is in work, when the queue is already empty.
    // Between an insert and the raising of `running_`, the non-empty queue gives the answer.
    return !running_ && queue_.empty();
}

// Schedules `work` on the context's thread, whichever thread calls. The handles are touched only
// inside the posted call, so they need no lock. Without a clock nothing is scheduled: no unload
// after idling and no second look at young files.
void Pipeline::later(std::chrono::milliseconds delay, std::function<void()> work, bool idleTimer) {
    if (!services_.clock) return;
    QObject* context = context_.get();
    QMetaObject::invokeMethod(
        context,
        [this, delay, work = std::move(work), idleTimer, context]() mutable {
            auto handle = services_.clock->schedule(delay, context, std::move(work));
            if (idleTimer)
                idleWork_ = std::move(handle);
            else
                youngWork_.push_back(std::move(handle));
            // Handles of timers that have fired or been cancelled are swept out on each call, so
            // the list does not grow with every young file.
            std::erase_if(youngWork_, [](const auto& w) { return !w || !w->isPending(); });
        },
        Qt::QueuedConnection);
}

void Pipeline::workLoop() {
    for (;;) {
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [&] { return stopping_ || (running_ && !queue_.empty()); });
            if (stopping_) return;
        }
        // A new batch: the pending idle unload no longer applies.
        QMetaObject::invokeMethod(
            context_.get(), [this] { idleWork_.reset(); }, Qt::QueuedConnection);
        for (;;) {
            std::string path;
            bool batchEnded = false;
            {
                std::lock_guard guard(lock_);
                if (stopping_) return;
                if (queue_.empty()) {
                    // Emptying the queue ends the batch: the counters restart and the report that
                    // follows carries 0 of 0.
                    batchDone_ = 0;
                    batchTotal_ = 0;
                    running_ = false;
                    batchEnded = true;
                } else {
                    path = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            // Done outside the block above because `report` takes `lock_` itself.
            if (batchEnded) {
                report();
                later(
                    std::chrono::duration_cast<std::chrono::milliseconds>(idleUnloadAfter),
                    [this] {
                        // Checked again when the timer fires, since a new batch may have begun in
                        // the meantime and would need the models.
                        if (isIdle()) unloadModels();
                    },
                    true);
                break;
            }
            const auto started = services_.clock ? services_.clock->now() : AppClock::Duration{};
            process(path);
            const auto finished = services_.clock ? services_.clock->now() : AppClock::Duration{};
            // Feeds a moving average: from the initial 3.0 s, a file taking 5 s gives 0.8 × 3.0 +
            // 0.2 × 5 = 3.4 s. Without a clock the elapsed time is 0 and the average stays put.
            const double elapsed = std::chrono::duration<double>(finished - started).count();
            {
                std::lock_guard guard(lock_);
                // Removed only after the work, so the same path is refused as a duplicate while it
                // is being processed.
                queued_.erase(path);
                // Quick runs (skipped or young files) leave the estimate alone.
                if (elapsed > 0.3) averageSeconds_ = 0.8 * averageSeconds_ + 0.2 * elapsed;
                ++batchDone_;
            }
            report();
        }
    }
}

void Pipeline::unloadModels() {
    if (services_.describer) services_.describer->unload();
    if (services_.embedder) services_.embedder->unload();
}

void Pipeline::process(const std::string& path) {
    {
        const std::string key = scopeKey(path);
        std::lock_guard guard(lock_);
        // `configure` may have dropped the folder after the path was queued.
        if (!folders_.contains(key)) return;
    }
    auto facts = factsOf(path);
    // Vanished files, folders and links end here without a record or a failure.
    if (!facts || !facts->regular) return;
    if (qx::PathGuard::isProtected(path) || qx::PathGuard::isIncompleteDownload(path)) return;

    // Still being written: look again in 3 s. Only an age from 0 to 3 s waits; a date in the
    // future is read now, or the file would come back every 3 s for ever.
    const double age = secondsBetween(now(), facts->modified);
    if (age >= 0 && age < std::chrono::duration<double>(youngFileAge).count()) {
        later(
            std::chrono::duration_cast<std::chrono::milliseconds>(youngFileAge),
            [this, path] { enqueue({path}, true); }, false);
        return;
    }

    const std::string name = qx::filepath::lastComponent(path);
    auto inspection = services_.reader->inspect(path);
    if (!inspection) return storeFailure(path, inspection.error());

    qx::NamingLanguage language;
    {
        std::lock_guard guard(lock_);
        language = language_;
    }
    auto card = services_.describer->describe(name, *inspection, language);
    if (!card) return storeFailure(path, card.error());

    // Settings changed while the model was describing apply to the rest of this file.
    std::vector<qx::DestinationRule> rules;
    bool renameClearNames = false;
    std::string root;
    {
        std::lock_guard guard(lock_);
        language = language_;
        rules = rules_;
        renameClearNames = renameClearNames_;
        root = organizedRoot_;
    }
    const qx::Organizer organizer(language, rules);
    qx::Proposal proposal =
        organizer.propose(*card, inspection->facts, qx::filepath::extension(name), name, std::nullopt);
    std::string chosenName = proposal.fileName;
    // A name that already describes its content is kept, apart from sanitising, and the reason is
    // listed first. The destination folder still comes from the proposal, so the file may be moved
    // without being renamed.
    if (!renameClearNames && qx::NameQuality::isDescriptive(name)) {
        chosenName = qx::FileMover::sanitizedFileName(name);
        proposal.reasons.insert(proposal.reasons.begin(), clearNameReason);
    }
    const std::string destination = qx::filepath::standardized(
        proposal.relativeFolder.empty() ? root : qx::filepath::joined(root, proposal.relativeFolder));

    // Names already promised to other files of the same folder, and names on disk. The file
    // itself never holds its own name against it: a file already in place keeps its name.
    std::unordered_set<std::string> promised = promisedNames(path, destination);
    // The callback answers whether a candidate is taken. Promised names are tested first, so even
    // the file's own name is refused if another proposal in that folder holds it.
    const std::string finalName = qx::NameBuilder::uniqueName(chosenName, [&](const std::string& candidate) {
        if (promised.contains(candidate)) return true;
        const std::string there = qx::filepath::joined(destination, candidate);
        if (there == qx::filepath::standardized(path)) return false;
        struct stat st {};
        // `lstat` makes a dangling link count as occupying the name too.
        return ::lstat(there.c_str(), &st) == 0;
    });

    const std::optional<qx::Place>& place = inspection->facts.place;
    const std::string embeddingText = finalName + "\n" + card->description + "\n" + card->summary + "\n" +
                                      card->source.value_or("") + "\n" + (place ? place->city : std::string()) + "\n" +
                                      qx::text::graphemePrefix(inspection->text, 800);
    // An embedding failure does not fail the file: the record is stored without a vector.
    auto vector = services_.embedder ? services_.embedder->embedDocument(embeddingText, std::nullopt)
                                     : qx::Result<std::vector<float>>(qx::Error("no embedder"));

    qx::FileRecord record = qx::FileRecord::make(path, name, qx::FileRecord::Status::proposed, card->kind,
                                                 qx::categoryOf(card->kind, card->type));
    record.source = card->source;
    record.docType = card->type;
    record.docDate = card->date;
    record.details = card->description;
    record.summary = card->summary;
    if (place) {
        record.place = place->city;
        record.countryCode = place->countryCode;
    }
    record.captureDate = inspection->facts.captureDate;
    // For screenshots, a date found in the name stands in when no capture date was read.
    if (!record.captureDate && card->kind == qx::FileKind::screenshot) record.captureDate = inspection->facts.nameDate;
    record.fileDate = inspection->facts.fileDate;
    record.addedDate = now();
    record.text = inspection->text;
    record.proposedName = finalName;
    record.proposedFolder = destination;
    record.reasons = proposal.reasons;
    if (vector) record.embedding = qx::FileRecord::encode(*vector);
    record.byteSize = facts->size;

    // A sender the text never names is less certain.
    record.confidence = proposal.confidence;
    if (card->kind == qx::FileKind::document && card->source) {
        const std::vector<std::string> words = qx::Slug::words(*card->source);
        const std::string lowered = qx::text::lowercased(inspection->text);
        bool named = false;
        for (const std::string& word : words)
            if (lowered.find(word) != std::string::npos) named = true;
        // One matching word is enough to avoid the deduction; otherwise a confidence of 0.9
        // becomes 0.7. Matching is by substring, so a word inside a longer one counts.
        if (!named) record.confidence -= 0.2;
    }

    auto existing = services_.library->fileAtPath(path);
    if (existing && *existing) {
        const qx::FileRecord& old = **existing;
        // Reusing the id, project and arrival date makes this an update of the known row. For kept
        // or accepted files the earlier name and folder also replace the new proposal, while text,
        // summary and embedding are refreshed.
        record.id = old.id;
        record.projectID = old.projectID;
        record.addedDate = old.addedDate;
        if (old.status == qx::FileRecord::Status::kept || old.status == qx::FileRecord::Status::accepted) {
            record.status = old.status;
            record.proposedName = old.proposedName;
            record.proposedFolder = old.proposedFolder;
        }
    }
    // A file that already has its final name and lies in the proposed folder needs no decision, so
    // it is stored as accepted.
    if (name == finalName && qx::filepath::parentPath(qx::filepath::standardized(path)) == record.proposedFolder)
        record.status = qx::FileRecord::Status::accepted;

    auto stored = services_.library->upsert(record);
    if (!stored) return storeFailure(path, stored.error());
    std::lock_guard callbacks(callbackLock_);
    std::function<void(const qx::FileRecord&)> onUpdate;
    {
        std::lock_guard guard(lock_);
        onUpdate = onUpdate_;
    }
    if (onUpdate) onUpdate(*stored);
}

// Records that a file could not be processed, or could not be stored. A kept or accepted record
// keeps its status and contents; otherwise the row becomes a failed one with the error message as
// its summary. `enqueue` later reads that status to allow the single retry.
void Pipeline::storeFailure(const std::string& path, const qx::Error& error) {
    auto facts = factsOf(path);
    auto existing = services_.library->fileAtPath(path);
    qx::FileRecord record;
    if (existing && *existing &&
        ((*existing)->status == qx::FileRecord::Status::kept ||
         (*existing)->status == qx::FileRecord::Status::accepted)) {
        // The user's decision and what was read before stand; only the date moves on, so the
        // unchanged file is not offered again and again.
        record = **existing;
        if (facts) {
            record.fileDate = facts->modified;
            record.byteSize = facts->size;
        }
    } else {
        record = qx::FileRecord::make(path, qx::filepath::lastComponent(path), qx::FileRecord::Status::failed,
                                      qx::FileKind::other, qx::FileCategory::other);
        record.summary = error.message;
        record.fileDate = facts ? facts->modified : now();
        record.addedDate = now();
        record.byteSize = facts ? facts->size : 0;
        // A known file keeps its row, its project and the day it first arrived.
        if (existing && *existing) {
            record.id = (*existing)->id;
            record.projectID = (*existing)->projectID;
            record.addedDate = (*existing)->addedDate;
        }
    }
    auto stored = services_.library->upsert(record);
    // A second storage error ends here, with no record and no update callback.
    if (!stored) return;
    std::lock_guard callbacks(callbackLock_);
    std::function<void(const qx::FileRecord&)> onUpdate;
    {
        std::lock_guard guard(lock_);
        onUpdate = onUpdate_;
    }
    if (onUpdate) onUpdate(*stored);
}

}  // namespace qxapp
