/*
 * Keeps the list of proposed files in step with the library and carries out the moves the person
 * or automatic mode decides on. A stored record enters through processed(), which updates the
 * search and the list and may go on to autoApply(); single, bulk and automatic acceptance all end
 * in accept(). The actions write to the library and the search but do not edit the list
 * themselves: it changes only through processed() and reload(), so the owner is told through
 * libraryChanged. A batch id ties together the moves that share one toast.
 */
#include "QuillmereApp/Model/ArrivalsQueue.h"

#include "QuillmereApp/Model/AppLog.h"
#include "QuillmereApp/Model/FileActionRules.h"

#include "QXCore/FilePath.h"
#include "QXCore/PathGuard.h"
#include "QXIndex/Sqlite.h"

#include <QLocale>
#include <QTime>

#include <algorithm>

namespace qxapp {

namespace {

constexpr std::string_view acceptReason = "Proposta accettata";
constexpr auto automaticToastDelay = std::chrono::seconds(4);

// The sentence for the person; SQLite's English text after it goes to the log only.
QString text(const qx::Error& error) {
    // A difference between the two texts means something was cut off, so the full message is
    // logged before the short one is shown.
    const std::string sentence = qx::sql::sentenceOnly(error);
    if (sentence != error.message)
        AppLog::library().warning(QStringLiteral("azione non riuscita: ") + QString::fromStdString(error.message));
    return QString::fromStdString(sentence);
}

std::vector<std::string> paths(const QStringList& list) {
    std::vector<std::string> result;
    for (const auto& item : list) result.push_back(item.toStdString());
    return result;
}

}  // namespace

// Only the reactions are tested before they are called. The library, mover, search, settings and
// clock are used directly, so they must be set and the raw pointers must outlive the queue.
ArrivalsQueue::ArrivalsQueue(Services services, Reactions reactions, QObject* parent)
    : QObject(parent), services_(std::move(services)), reactions_(std::move(reactions)) {}

ArrivalsQueue::~ArrivalsQueue() {
    // The scheduled callback captures `this`, so it must not fire after the queue is gone.
    if (autoBatch_ && autoBatch_->toastWait) autoBatch_->toastWait->cancel();
}

void ArrivalsQueue::fail(const QString& message) {
    if (reactions_.failed) reactions_.failed(message);
}

void ArrivalsQueue::changed() {
    // Silent while acceptAllSafe() runs; otherwise the owner would refresh its lists once per
    // moved file.
    if (!batching_ && reactions_.libraryChanged) reactions_.libraryChanged();
}

// --- the list ---

void ArrivalsQueue::setArrivals(std::vector<qx::FileRecord> arrivals) {
    if (arrivals_ == arrivals) return;
    arrivals_ = std::move(arrivals);
    emit arrivalsChanged();
}

void ArrivalsQueue::reload() {
    auto arrivals = services_.library->filesWithStatus(qx::FileRecord::Status::proposed, limit);
    // A library error empties the list here, unlike in processed(), which keeps the rows it has.
    setArrivals(arrivals ? std::move(*arrivals) : std::vector<qx::FileRecord>{});
}

bool ArrivalsQueue::follow(const qx::FileRecord& record) {
    // Rows the list leaves out exist only when it is full, and all of them are newer than its
    // last row. The list is changed in place: a copy of 500 records would cost more than the rest.
    const bool full = arrivals_.size() >= size_t(limit);
    // The id is preferred because it still finds the row after its path has changed; the path
    // serves records that have no id yet.
    auto held = std::find_if(arrivals_.begin(), arrivals_.end(), [&](const qx::FileRecord& row) {
        return record.id ? row.id == record.id : row.path == record.path;
    });
    const bool left = held != arrivals_.end();
    if (record.status == qx::FileRecord::Status::proposed) {
        if (left && *held == record) return true;
        // Erased before the search for the new place, since the row's date may have changed and
        // upper_bound needs the rest sorted by addedDate. `held` is invalid from here on, which is
        // why `left` was saved. With dates 10, 20, 20, 30, a new 20 goes in just before the 30.
        if (left) arrivals_.erase(held);
        // The library lists the oldest first; a row added at the same moment comes after.
        auto place = std::upper_bound(arrivals_.begin(), arrivals_.end(), record.addedDate,
                                      [](qx::Instant added, const qx::FileRecord& row) { return added < row.addedDate; });
        // `full` was taken before the erase: a list of 500 whose own row now sorts last holds 499
        // here and still counts as full.
        if (place == arrivals_.end() && full) {
            // Past the last row of a full list: out of its reach, unless it was in the list and
            // a row left out may now come before it.
            return !left;
        }
        arrivals_.insert(place, record);
        // A new row in a full list makes 501, and the newest drops out. A row that was only
        // repositioned brings the count back to 500, so nothing is dropped.
        if (arrivals_.size() > size_t(limit)) arrivals_.pop_back();
    } else {
        if (!left) return true;
        arrivals_.erase(held);
        if (full) return false;  // the first row left out takes its place
    }
    emit arrivalsChanged();
    return true;
}

void ArrivalsQueue::processed(const qx::FileRecord& record) {
    services_.search->update(record);
    if (!follow(record)) {
        // On a library error the list stays as it is.
        if (auto arrivals = services_.library->filesWithStatus(qx::FileRecord::Status::proposed, limit))
            setArrivals(std::move(*arrivals));
    }

    // Only the direct parent counts: with /a/In watched, /a/In/x.pdf qualifies and /a/In/sub/x.pdf
    // does not. Both sides are standardized so that they are compared in the same form.
    const std::string parent = qx::filepath::parentPath(qx::filepath::standardized(record.path));
    bool inWatchedFolder = false;
    for (const auto& folder : services_.settings->watchedFolderPaths()) {
        if (qx::filepath::standardized(folder.toStdString()) == parent) inWatchedFolder = true;
    }
    // A confidence equal to the threshold is enough. The status test keeps records that are
    // already accepted or kept from being moved again.
    if (services_.settings->autoMode() && record.status == qx::FileRecord::Status::proposed &&
        record.confidence >= services_.settings->autoThreshold() && inWatchedFolder) {
        autoApply(record);
    }
}

std::vector<qx::FileRecord> ArrivalsQueue::safeArrivals() const {
    std::vector<qx::FileRecord> safe;
    for (const auto& record : arrivals_) {
        // A fixed limit, independent of the autoThreshold setting that governs automatic moves.
        if (record.confidence >= actions::safeConfidence) safe.push_back(record);
    }
    return safe;
}

// --- actions ---

bool ArrivalsQueue::isAllowed(const std::string& path) const {
    if (!services_.settings->testMode()) return true;
    return actions::isInside(path, AppSettings::practiceFolder().toStdString());
}

// Checks the permissions and the state on disk first, then moves the file, then makes the library
// row and the search follow. The order matters: the row takes the path the mover reports, which is
// known only after the move.
std::optional<QString> ArrivalsQueue::accept(const qx::FileRecord& record, const std::optional<std::string>& name,
                                             const qx::Uuid& batch, bool showToast) {
    // The fixed text, not the last error shown: a view may have cleared that, and an empty
    // answer would read as a successful move.
    if (services_.refusal) return services_.refusal;
    if (!record.proposedFolder) return std::nullopt;
    // A name given by the caller wins over the proposed one; either way the extension is settled
    // against the current path.
    const std::optional<std::string> chosen = name ? name : record.proposedName;
    if (!chosen) return std::nullopt;
    const std::string finalName = actions::nameKeepingExtension(*chosen, record.path);

    const std::string& source = record.path;
    const std::string& folder = *record.proposedFolder;
    // Source and destination are both tested, so practice mode neither takes files out of the
    // practice folder nor brings others in.
    if (!isAllowed(source) || !isAllowed(folder)) {
        QString message =
            QStringLiteral("Modalità prova: sposto solo dentro ") + AppSettings::practiceFolder() + QStringLiteral(".");
        fail(message);
        return message;
    }

    // The proposal was made from the contents read earlier, so a different date or size makes it
    // stale. When the disk state cannot be obtained this test is skipped and the mover gives the
    // answer.
    if (auto now = actions::diskState(source); now && actions::hasChanged(*now, record.fileDate, record.byteSize)) {
        emit rereadNeeded(QString::fromStdString(source));
        QString message = QStringLiteral("Il file è cambiato dopo la lettura: lo rileggo prima di spostarlo.");
        fail(message);
        return message;
    }

    qx::Library& library = *services_.library;
    auto moved = services_.mover().move(source, folder, finalName, batch, acceptReason);
    if (!moved) {
        // This one mover error counts as success: the record is marked accepted under its present
        // path, with no toast because nothing moved.
        if (qx::FileMover::isError(moved.error(), qx::FileMover::MoveError::unchanged)) {
            qx::FileRecord accepted = record;
            accepted.status = qx::FileRecord::Status::accepted;
            (void)library.upsert(accepted);
            services_.search->sync(record.id);
            changed();
            return std::nullopt;
        }
        fail(text(moved.error()));
        return text(moved.error());
    }
    const qx::JournalEntry& entry = *moved;
    // The file is already at its new place here, so an error returned from this point on concerns
    // the library row, not the move.
    if (auto updated = library.updatePath(source, entry.toPath); !updated) {
        fail(text(updated.error()));
        return text(updated.error());
    }
    qx::FileRecord accepted = record;
    accepted.path = entry.toPath;
    accepted.status = qx::FileRecord::Status::accepted;
    auto stored = library.upsert(accepted);
    // Done before the result is examined, so the search is brought in line with the library even
    // when the upsert fails, the path having been updated already.
    services_.search->sync(record.id);
    if (!stored) {
        fail(text(stored.error()));
        return text(stored.error());
    }
    changed();
    if (showToast && reactions_.toast) {
        reactions_.toast(Toast{qx::Uuid::random(), QStringLiteral("File sistemato"),
                               QString::fromStdString(qx::filepath::lastComponent(entry.toPath)), batch});
    }
    return std::nullopt;
}

void ArrivalsQueue::keep(const qx::FileRecord& record) {
    qx::FileRecord kept = record;
    kept.status = qx::FileRecord::Status::kept;
    (void)services_.library->upsert(kept);
    services_.search->sync(record.id);
    changed();
}

void ArrivalsQueue::changeFolder(const qx::FileRecord& record, const std::string& folder) {
    // The protected-folder test applies outside practice mode too, where isAllowed() accepts every
    // path.
    if (!isAllowed(folder) || qx::PathGuard::isProtected(folder)) {
        fail(QStringLiteral("Questa cartella non si può usare."));
        return;
    }
    qx::FileRecord changedRecord = record;
    changedRecord.proposedFolder = qx::filepath::standardized(folder);
    (void)services_.library->upsert(changedRecord);
    services_.search->sync(record.id);
    changed();
}

void ArrivalsQueue::acceptAllSafe() {
    const qx::Uuid batch = qx::Uuid::random();
    // A copy, so the loop does not depend on arrivals_, which a reaction to a failed move could
    // change.
    const auto safe = safeArrivals();
    batching_ = true;
    int moved = 0;
    for (const auto& record : safe) {
        // accept() returns an error text or none, so an empty answer is what counts. A failure
        // does not stop the remaining records.
        if (!accept(record, std::nullopt, batch, false)) ++moved;
    }
    // Must be cleared before changed(), which would otherwise stay silent and leave the owner's
    // lists out of date.
    batching_ = false;
    changed();
    if (moved >= 1 && reactions_.toast)
        reactions_.toast(Toast{qx::Uuid::random(), actions::movedTitle(moved), QStringLiteral("Adesso"), batch});
}

void ArrivalsQueue::autoApply(const qx::FileRecord& record) {
    if (!autoBatch_) autoBatch_ = AutoBatch{};
    // A failed move neither raises the count nor delays a toast already waiting; the batch stays
    // open for the next record.
    if (accept(record, std::nullopt, autoBatch_->id, false)) return;
    autoBatch_->count += 1;
    // Each successful move restarts the wait: moves at 0, 3 and 6 seconds give one toast at 10
    // seconds, with a count of 3.
    if (autoBatch_->toastWait) autoBatch_->toastWait->cancel();
    autoBatch_->toastWait = services_.clock->schedule(automaticToastDelay, this, [this] {
        if (!autoBatch_) return;
        const QString time = QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);
        const Toast toast{qx::Uuid::random(), actions::movedTitle(autoBatch_->count),
                          actions::automaticDetail(paths(services_.settings->watchedFolderPaths()), time),
                          autoBatch_->id};
        // Reset after the toast has copied the count and id, and before it is delivered, so a move
        // made from then on opens a new batch with its own id.
        autoBatch_.reset();
        if (reactions_.toast) reactions_.toast(toast);
    });
}

}  // namespace qxapp
