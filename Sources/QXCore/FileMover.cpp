#include "QXCore/FileMover.h"

#include "QXCore/Calendar.h"
#include "QXCore/FilePath.h"
#include "QXCore/PathGuard.h"
#include "QXCore/UserFolders.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qx {
namespace {

Instant now() {
    return std::chrono::system_clock::now();
}

// The hidden name a copy across disks has until it is complete; derived from the entry so
// that recovery can find and remove a copy left half written by a crash.
std::string temporaryCopyPath(const std::string& destination, const Uuid& entryID) {
    return filepath::joined(filepath::parentPath(destination), ".qx-" + entryID.text() + ".part");
}

// RFC 2396 escaping of a path for the Path= key of a .trashinfo file.
std::string urlEncodedPath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Local time "YYYY-MM-DDThh:mm:ss": the freedesktop trash format of DeletionDate.
std::string trashDeletionDate(Instant when) {
    const Calendar::Fields local = Calendar::current().fields(when);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", local.year, local.month, local.day,
                  local.hour, local.minute, local.second);
    return buffer;
}

// Where a trashed item's .trashinfo lives: Trash/info/<name>.trashinfo for Trash/files/<name>.
std::string trashInfoPath(const std::string& trashedPath) {
    std::string trash = filepath::parentPath(filepath::parentPath(trashedPath));
    return filepath::joined(filepath::joined(trash, "info"), filepath::lastComponent(trashedPath) + ".trashinfo");
}

bool isInTrashFiles(const std::string& path) {
    return filepath::parentPath(path) == filepath::joined(FileMover::trashFolder(), "files");
}

}  // namespace

Error FileMover::error(MoveError kind, std::string_view detail) {
    const std::string shown = text::validUtf8(detail);
    std::string message;
    switch (kind) {
        case MoveError::missing: message = "Il file non c'è più: " + shown; break;
        case MoveError::protectedPlace: message = "Questa posizione è protetta e non viene toccata: " + shown; break;
        case MoveError::incomplete: message = "Il file è ancora in arrivo: " + shown; break;
        case MoveError::undoNotPossible: message = "Non si può annullare: " + shown; break;
        case MoveError::outsideAllowedFolders:
            message = "Fuori dalle cartelle in cui l'app può ordinare: " + shown;
            break;
        case MoveError::unchanged: message = "Nome e posizione sono già quelli giusti."; break;
        case MoveError::invalidName: message = "Nome non valido: " + shown; break;
        case MoveError::destinationExists: message = "Esiste già un elemento con questo nome: " + shown; break;
        case MoveError::fileSystem: message = shown; break;
    }
    return Error(std::move(message), static_cast<int>(kind));
}

Error FileMover::systemError(int errorNumber, const std::string& path) const {
    const std::string shown = text::validUtf8(path);
    switch (errorNumber) {
        case ENOENT: return error(MoveError::missing, path);
        case ENOSPC:
        case EDQUOT: return error(MoveError::fileSystem, "Spazio esaurito sul disco: " + shown);
        case EROFS: return error(MoveError::fileSystem, "Il disco è di sola lettura: " + shown);
        case EACCES:
        case EPERM: return error(MoveError::fileSystem, "Permesso negato: " + shown);
        case ENOTDIR: return error(MoveError::fileSystem, "Non è una cartella: " + shown);
        case ENAMETOOLONG: return error(MoveError::fileSystem, "Nome troppo lungo: " + shown);
        case EEXIST: return error(MoveError::destinationExists, path);
        // A folder on the way became a link leading out of the allowed folders.
        case ELOOP: return error(MoveError::outsideAllowedFolders, path);
        default:
            return error(MoveError::fileSystem,
                         "Operazione non riuscita (" + std::string(std::strerror(errorNumber)) + "): " + shown);
    }
}

FileMover::FileMover(JournalStore& journal, double stabilityWindow,
                     const std::vector<std::filesystem::path>& allowedRoots, FileSystem& fileSystem)
    : journal_(journal), stabilityWindow_(stabilityWindow), fs_(fileSystem) {
    for (const auto& root : allowedRoots) allowedRoots_.push_back(filepath::resolved(root));
}

std::string FileMover::trashFolder() {
    return filepath::joined(filepath::standardized(UserFolders::dataHome()), "Trash");
}

std::optional<int64_t> FileMover::fileNumber(const std::filesystem::path& path) {
    FileInfo info;
    if (FileSystem::real().status(path.string(), false, info) != 0) return std::nullopt;
    return info.fileNumber;
}

bool FileMover::exists(const std::string& path) const {
    FileInfo info;
    return fs_.status(path, false, info) == 0;
}

std::optional<int64_t> FileMover::numberAt(const std::string& path) const {
    FileInfo info;
    if (fs_.status(path, false, info) != 0) return std::nullopt;
    return info.fileNumber;
}

// A path the system can act on unambiguously: no NUL (it would cut the path short) and
// valid UTF-8 (the journal stores paths as text).
Status FileMover::checkPathText(const std::string& path) const {
    if (path.find('\0') != std::string::npos || !text::isValidUtf8(path)) return error(MoveError::invalidName, path);
    return {};
}

Status FileMover::checkMovable(const std::string& path) const {
    if (!exists(path)) return error(MoveError::missing, path);
    if (PathGuard::isProtected(path)) return error(MoveError::protectedPlace, path);
    return checkReady(path);
}

// Linux has no cloud placeholders: a file is ready when it is not a partial download and
// has been left alone for the stability window (a date in the future is too recent too).
Status FileMover::checkReady(const std::string& path) const {
    if (PathGuard::isIncompleteDownload(path)) return error(MoveError::incomplete, path);
    FileInfo info;
    if (fs_.status(path, true, info) == 0) {
        const double age = std::chrono::duration<double>(now() - info.modified).count();
        if (age < stabilityWindow_) return error(MoveError::incomplete, path);
    }
    return {};
}

// Roots compare exactly, component by component: "/home/a/Prova" admits neither
// "/home/a/prova" nor "/home/a/Prova2".
Status FileMover::checkAllowed(const std::string& path) const {
    if (allowedRoots_.empty() || !rootOf(filepath::resolved(path)).empty()) return {};
    return error(MoveError::outsideAllowedFolders, path);
}

std::string FileMover::rootOf(const std::string& path) const {
    for (const std::string& root : allowedRoots_)
        if (filepath::isWithin(path, root)) return root;
    return {};
}

// The path with its folder's links resolved as they are now. With allowed roots, every later
// step walks this path from its root without leaving it, so the place checked is the place
// acted on even if a folder is swapped for a link in between.
std::string FileMover::placed(const std::string& path) const {
    if (allowedRoots_.empty()) return path;
    return filepath::joined(filepath::resolved(filepath::parentPath(path)), filepath::lastComponent(path));
}

Status FileMover::makeDirectories(const std::string& path, std::vector<std::string>* made) const {
    std::string current;
    for (const std::string& component : filepath::components(path)) {
        current += "/" + component;
        FileInfo info;
        int rc = fs_.status(current, true, info);
        if (rc == 0) {
            if (!info.isDirectory) return systemError(ENOTDIR, current);
            continue;
        }
        if (rc != ENOENT) return systemError(rc, current);
        const std::string root = rootOf(current);
        rc = fs_.makeDirectoryBeneath(root == current ? std::string() : root, current);
        if (rc == EEXIST && fs_.status(current, true, info) == 0 && info.isDirectory) continue;
        if (rc != 0) return systemError(rc == EEXIST ? ENOTDIR : rc, current);
        if (made) made->push_back(current);
    }
    return {};
}

void FileMover::removeMadeFolders(const std::vector<std::string>& made) const {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (fs_.removeEmptyDirectory(*it) != 0) return;  // no longer empty: someone uses it now
        fs_.syncDirectory(filepath::parentPath(*it));
    }
}

std::string FileMover::freeSuffixedName(const std::string& folder, const std::string& name,
                                        const std::function<bool(const std::string&)>& isFree) const {
    const std::string ext = filepath::extension(name);
    const std::string base = filepath::withoutExtension(name);
    for (unsigned long counter = 2;; ++counter) {
        std::string candidate = base + "-v" + std::to_string(counter);
        if (!ext.empty()) candidate += "." + ext;
        if (isFree(filepath::joined(folder, candidate))) return candidate;
    }
}

Status FileMover::moveItem(const std::string& from, const std::string& to, std::optional<int64_t> expectedNumber,
                           JournalEntry* entry, bool guardDestination) {
    const std::optional<int64_t> sourceNumber = numberAt(from);
    if (!sourceNumber) return error(MoveError::missing, from);
    if (expectedNumber && sourceNumber != expectedNumber) return error(MoveError::incomplete, from);
    if (guardDestination && PathGuard::isProtected(filepath::parentPath(to)))
        return error(MoveError::protectedPlace, to);

    if (std::optional<int64_t> there = numberAt(to)) {
        if (there != sourceNumber) return error(MoveError::destinationExists, to);
        // The same file under a name that differs only in letter case on a case-insensitive
        // file system: renaming it onto itself replaces nothing.
        if (int rc = fs_.renameBeneath(rootOf(from), from, rootOf(to), to, false)) return systemError(rc, to);
        fs_.syncDirectory(filepath::parentPath(to));
        return {};
    }

    int rc = fs_.renameBeneath(rootOf(from), from, rootOf(to), to, true);
    if (rc == EXDEV) return copyAcrossDisks(from, to, *entry);
    if (rc == ENOENT && !exists(from)) return error(MoveError::missing, from);
    if (rc != 0) return systemError(rc, to);
    fs_.syncDirectory(filepath::parentPath(to));
    if (filepath::parentPath(to) != filepath::parentPath(from)) fs_.syncDirectory(filepath::parentPath(from));
    return {};
}

// Copy, flush, rename into place without replacing, flush the folder, and only then remove
// the source. The entry records the copy's inode before it takes the final name, so that
// recovery can tell a finished copy (source still there) from someone else's file.
Status FileMover::copyAcrossDisks(const std::string& from, const std::string& to, JournalEntry& entry) {
    FileInfo before;
    if (int rc = fs_.status(from, false, before)) return systemError(rc, from);
    if (!before.isRegularFile)
        return error(MoveError::fileSystem, "Solo i file si spostano tra dischi diversi: " + text::validUtf8(from));

    const std::string temporary = temporaryCopyPath(to, entry.id);
    if (exists(temporary)) fs_.removeFile(temporary);
    if (int rc = fs_.copyFile(from, temporary)) return systemError(rc, to);
    step(Step::afterCopy);

    const std::optional<int64_t> originalNumber = entry.fileNumber;
    auto undoCopy = [&](Error failure, bool copyInPlace) -> Status {
        fs_.removeFile(copyInPlace ? to : temporary);
        entry.fileNumber = originalNumber;
        return failure;
    };

    FileInfo after;
    if (fs_.status(from, false, after) != 0) return undoCopy(error(MoveError::missing, from), false);
    if (after.fileNumber != before.fileNumber || after.size != before.size || after.modified != before.modified)
        return undoCopy(error(MoveError::incomplete, from), false);

    FileInfo copy;
    if (int rc = fs_.status(temporary, false, copy)) return undoCopy(systemError(rc, to), false);
    entry.fileNumber = copy.fileNumber;
    if (Status saved = journal_.save(entry); !saved) return undoCopy(saved.error(), false);

    if (int rc = fs_.renameBeneath(rootOf(temporary), temporary, rootOf(to), to, true))
        return undoCopy(systemError(rc, to), false);
    fs_.syncDirectory(filepath::parentPath(to));
    step(Step::afterCopyInPlace);

    if (int rc = fs_.removeFile(from)) return undoCopy(systemError(rc, from), true);
    fs_.syncDirectory(filepath::parentPath(from));
    return {};
}

Result<JournalEntry> FileMover::move(const std::filesystem::path& file, const std::filesystem::path& folder,
                                     std::string_view newName, const Uuid& batch, std::string_view reason) {
    retryUnsettled();
    std::string source = filepath::standardized(file);
    std::string destinationFolder = filepath::standardized(folder);
    if (Status s = checkPathText(source); !s) return s.error();
    if (Status s = checkPathText(destinationFolder); !s) return s.error();
    if (!text::isValidUtf8(newName)) return error(MoveError::invalidName, newName);
    if (Status s = checkMovable(source); !s) return s.error();
    if (Status s = checkAllowed(source); !s) return s.error();
    if (Status s = checkAllowed(destinationFolder); !s) return s.error();
    if (PathGuard::isProtected(destinationFolder)) return error(MoveError::protectedPlace, destinationFolder);
    if (!allowedRoots_.empty()) {
        source = placed(source);
        destinationFolder = filepath::resolved(destinationFolder);
    }

    std::string name = sanitizedFileName(newName);
    if (text::canonicallyEqual(filepath::joined(destinationFolder, name), source)) return error(MoveError::unchanged);

    const std::optional<int64_t> sourceNumber = numberAt(source);
    // Free: nothing there, or the file itself (a rename that only changes letter case).
    auto freeForMove = [&](const std::string& path) {
        std::optional<int64_t> there = numberAt(path);
        return !there || (sourceNumber && there == sourceNumber);
    };
    auto nothingThere = [&](const std::string& path) { return !exists(path); };
    if (!freeForMove(filepath::joined(destinationFolder, name)))
        name = freeSuffixedName(destinationFolder, name, freeForMove);

    JournalEntry entry;
    entry.batchID = batch;
    entry.action = JournalEntry::Action::move;
    entry.fromPath = source;
    entry.toPath = filepath::joined(destinationFolder, name);
    entry.reason = std::string(reason);
    entry.fileNumber = sourceNumber;
    if (Status saved = savePlanned(entry); !saved) return saved.error();
    std::vector<std::string> madeFolders;
    auto fail = [&](Error failure) -> Result<JournalEntry> {
        removeMadeFolders(madeFolders);
        return markFailed(entry, std::move(failure));
    };

    if (Status made = makeDirectories(destinationFolder, &madeFolders); !made) return fail(made.error());
    Status moved = moveItem(source, entry.toPath, sourceNumber, &entry, true);
    if (!moved && isError(moved.error(), MoveError::destinationExists)) {
        // Someone took the name between the check and the move: one more try under a free name.
        if (!nothingThere(filepath::joined(destinationFolder, name)))
            name = freeSuffixedName(destinationFolder, name, nothingThere);
        entry.toPath = filepath::joined(destinationFolder, name);
        if (Status saved = journal_.save(entry); !saved) return fail(saved.error());
        moved = moveItem(source, entry.toPath, sourceNumber, &entry, true);
    }
    if (!moved) return fail(moved.error());
    step(Step::afterFileMoved);

    if (std::optional<int64_t> placed = numberAt(entry.toPath)) entry.fileNumber = placed;
    entry.status = JournalEntry::Status::done;
    settle(entry);
    return entry;
}

// The file is where the entry says: that is what happened, whatever the journal's disk says.
// An entry the journal cannot take now is kept and saved again before the next operation;
// should the app end first, recover() settles it from the disk at the next start.
void FileMover::settle(const JournalEntry& entry) {
    if (journal_.save(entry)) return;
    for (JournalEntry& waiting : unsettled_) {
        if (waiting.id == entry.id) {
            waiting = entry;
            return;
        }
    }
    unsettled_.push_back(entry);
}

size_t FileMover::settleWaiting() {
    retryUnsettled();
    return unsettled_.size();
}

void FileMover::retryUnsettled() {
    std::vector<JournalEntry> still;
    for (const JournalEntry& entry : unsettled_)
        if (!journal_.save(entry)) still.push_back(entry);
    unsettled_ = std::move(still);
}

// The plan is written down before anything on disk changes: from then on a crash leaves a
// planned entry that recovery settles from what it finds on disk.
Status FileMover::savePlanned(JournalEntry& entry) {
    entry.id = Uuid::random();
    entry.date = now();
    entry.status = JournalEntry::Status::planned;
    step(Step::beforePlannedSave);
    if (Status saved = journal_.save(entry); !saved) return saved;
    step(Step::afterPlannedSave);
    return {};
}

Error FileMover::markFailed(JournalEntry& entry, Error failure) {
    entry.status = JournalEntry::Status::failed;
    (void)journal_.save(entry);  // best effort: recovery settles a planned entry anyway
    return failure;
}

Result<std::string> FileMover::reserveTrashName(const std::string& trash, const std::string& originalPath) {
    const std::string files = filepath::joined(trash, "files");
    const std::string info = filepath::joined(trash, "info");
    std::string name = filepath::lastComponent(originalPath);
    // Leave room for ".trashinfo" within the 255-byte name limit.
    if (name.size() > 240) name = sanitizedFileName(name);
    const std::string contents =
        "[Trash Info]\nPath=" + urlEncodedPath(originalPath) + "\nDeletionDate=" + trashDeletionDate(now()) + "\n";
    auto isFree = [&](const std::string& candidatePath) {
        const std::string candidate = filepath::lastComponent(candidatePath);
        return !exists(filepath::joined(files, candidate)) && !exists(filepath::joined(info, candidate + ".trashinfo"));
    };
    std::string candidate = isFree(filepath::joined(files, name)) ? name : freeSuffixedName(files, name, isFree);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Creating the .trashinfo exclusively is what reserves the name.
        int rc = fs_.writeNewFile(filepath::joined(info, candidate + ".trashinfo"), contents);
        if (rc == 0) return candidate;
        if (rc != EEXIST) return systemError(rc, filepath::joined(info, candidate + ".trashinfo"));
        candidate = freeSuffixedName(files, name, isFree);
    }
    return error(MoveError::destinationExists, filepath::joined(files, name));
}

Result<JournalEntry> FileMover::trash(const std::filesystem::path& file, const Uuid& batch, std::string_view reason) {
    retryUnsettled();
    std::string source = filepath::standardized(file);
    if (Status s = checkPathText(source); !s) return s.error();
    if (Status s = checkMovable(source); !s) return s.error();
    if (Status s = checkAllowed(source); !s) return s.error();
    source = placed(source);

    const std::optional<int64_t> sourceNumber = numberAt(source);
    JournalEntry entry;
    entry.batchID = batch;
    entry.action = JournalEntry::Action::trash;
    entry.fromPath = source;
    entry.reason = std::string(reason);
    entry.fileNumber = sourceNumber;
    if (Status saved = savePlanned(entry); !saved) return saved.error();

    std::string infoFile;
    auto fail = [&](Error failure) -> Result<JournalEntry> {
        if (!infoFile.empty() && !exists(entry.toPath)) fs_.removeFile(infoFile);
        return markFailed(entry, std::move(failure));
    };

    const std::string trash = trashFolder();
    if (Status made = makeDirectories(filepath::joined(trash, "files")); !made) return fail(made.error());
    if (Status made = makeDirectories(filepath::joined(trash, "info")); !made) return fail(made.error());
    Result<std::string> reserved = reserveTrashName(trash, source);
    if (!reserved) return fail(reserved.error());
    infoFile = filepath::joined(filepath::joined(trash, "info"), *reserved + ".trashinfo");

    // The place in the trash is written down (still planned) before the move, so recovery
    // knows where to look and which .trashinfo belongs to the entry.
    entry.toPath = filepath::joined(filepath::joined(trash, "files"), *reserved);
    if (Status saved = journal_.save(entry); !saved) return fail(saved.error());
    if (Status moved = moveItem(source, entry.toPath, sourceNumber, &entry, false); !moved) return fail(moved.error());
    step(Step::afterFileMoved);

    if (std::optional<int64_t> placed = numberAt(entry.toPath)) entry.fileNumber = placed;
    entry.status = JournalEntry::Status::done;
    settle(entry);
    return entry;
}

Result<JournalEntry> FileMover::undo(const Uuid& entryID) {
    retryUnsettled();
    Result<std::optional<JournalEntry>> found = journal_.entry(entryID);
    if (!found) return found.error();
    if (!*found) return error(MoveError::undoNotPossible, unknownAction);
    JournalEntry original = **found;
    if (original.status != JournalEntry::Status::done || original.isUndoRecord())
        return error(MoveError::undoNotPossible, notCompleted);

    const std::string current = original.toPath;
    if (current.empty() || !exists(current)) return error(MoveError::undoNotPossible, notWhereWePutIt);
    if (original.fileNumber) {
        std::optional<int64_t> there = numberAt(current);
        if (there && there != original.fileNumber) return error(MoveError::undoNotPossible, replacedByAnother);
    }
    const bool wasMove = original.action == JournalEntry::Action::move;
    if (wasMove) {
        if (PathGuard::isProtected(current)) return error(MoveError::protectedPlace, current);
        if (Status s = checkReady(current); !s) return s.error();
    }
    const std::string origin = original.fromPath;
    const std::string parent = filepath::parentPath(origin);
    if (wasMove) {
        if (Status s = checkAllowed(current); !s) return s.error();
    }
    if (Status s = checkAllowed(parent); !s) return s.error();
    if (PathGuard::isProtected(parent)) return error(MoveError::protectedPlace, parent);

    auto nothingThere = [&](const std::string& path) { return !exists(path); };
    std::string name = filepath::lastComponent(origin);
    if (exists(filepath::joined(parent, name))) name = freeSuffixedName(parent, name, nothingThere);

    JournalEntry undoEntry;
    undoEntry.batchID = original.batchID;
    undoEntry.action = JournalEntry::Action::move;
    undoEntry.fromPath = current;
    undoEntry.toPath = filepath::joined(parent, name);
    undoEntry.reason = std::string(JournalEntry::undoReason);
    undoEntry.fileNumber = original.fileNumber;
    undoEntry.undoOf = original.id;
    if (Status saved = savePlanned(undoEntry); !saved) return saved.error();
    std::vector<std::string> madeFolders;
    auto fail = [&](Error failure) -> Result<JournalEntry> {
        removeMadeFolders(madeFolders);
        return markFailed(undoEntry, std::move(failure));
    };
    if (Status made = makeDirectories(parent, &madeFolders); !made) return fail(made.error());
    if (Status moved = moveItem(current, undoEntry.toPath, numberAt(current), &undoEntry, true); !moved)
        return fail(moved.error());
    step(Step::afterFileMoved);
    if (!wasMove) fs_.removeFile(trashInfoPath(current));

    undoEntry.status = JournalEntry::Status::done;
    settle(undoEntry);
    original.status = JournalEntry::Status::undone;
    settle(original);
    return undoEntry;
}

Result<std::vector<JournalEntry>> FileMover::undoBatch(const Uuid& batch) {
    Result<std::vector<JournalEntry>> entries = journal_.entriesOfBatch(batch);
    if (!entries) return entries.error();
    std::vector<JournalEntry> undone;
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
        if (it->status != JournalEntry::Status::done || it->isUndoRecord()) continue;
        Result<JournalEntry> result = undo(it->id);
        if (!result) return result.error();
        undone.push_back(std::move(*result));
    }
    return undone;
}

std::optional<std::string> FileMover::findInTrash(int64_t number) const {
    const std::string files = filepath::joined(trashFolder(), "files");
    std::vector<std::string> names;
    if (fs_.listDirectory(files, names) != 0) return std::nullopt;
    for (const std::string& name : names) {
        const std::string path = filepath::joined(files, name);
        if (numberAt(path) == number) return path;
    }
    return std::nullopt;
}

// Decides a planned entry from the disk. Beyond the plain cases (the file is at one end or
// the other), a copy across disks may have been interrupted after the copy took its final
// name: the copy carries the inode recorded in the entry while the source is still there.
// The move is then finished by removing the source, provided both hold the same bytes.
Status FileMover::settlePlanned(JournalEntry& entry) {
    const std::optional<int64_t> atFrom = numberAt(entry.fromPath);
    const std::optional<int64_t> atTo = entry.toPath.empty() ? std::nullopt : numberAt(entry.toPath);
    bool done = false;

    if (!entry.toPath.empty()) {
        const bool recordedAtTo = atTo && (!entry.fileNumber || atTo == entry.fileNumber);
        if (!atFrom) {
            done = entry.action == JournalEntry::Action::trash || recordedAtTo;
        } else if (atTo && atFrom == atTo) {
            done = true;  // one file under both names (letter case on a case-insensitive disk)
        } else if (atTo && entry.fileNumber && atTo == entry.fileNumber) {
            // The recorded file is in place. The item at the source is the original only when
            // it holds the same bytes; anything else there is a newer file and stays.
            done = true;
            bool same = false;
            if (fs_.sameContents(entry.fromPath, entry.toPath, same) == 0 && same &&
                fs_.removeFile(entry.fromPath) == 0)
                fs_.syncDirectory(filepath::parentPath(entry.fromPath));
        }
    } else if (entry.action == JournalEntry::Action::trash && !atFrom) {
        done = true;
        if (entry.fileNumber) entry.toPath = findInTrash(*entry.fileNumber).value_or("");
    }

    if (done) {
        if (!entry.toPath.empty())
            if (std::optional<int64_t> placed = numberAt(entry.toPath)) entry.fileNumber = placed;
        entry.status = JournalEntry::Status::done;
    } else {
        if (atFrom) entry.fileNumber = atFrom;  // the source keeps its own inode
        entry.status = JournalEntry::Status::failed;
    }
    removeLeftovers(entry);
    return journal_.save(entry);
}

// Removes what an interrupted operation may have left behind: a half-written copy across
// disks, the .trashinfo of a trash move that did not happen, or of an item restored from the
// trash whose undo was not settled.
void FileMover::removeLeftovers(const JournalEntry& entry) const {
    if (!entry.toPath.empty()) {
        const std::string temporary = temporaryCopyPath(entry.toPath, entry.id);
        if (exists(temporary)) fs_.removeFile(temporary);
    }
    if (entry.action == JournalEntry::Action::trash && entry.status == JournalEntry::Status::failed &&
        !entry.toPath.empty() && !exists(entry.toPath))
        fs_.removeFile(trashInfoPath(entry.toPath));
    if (entry.action == JournalEntry::Action::move && entry.status == JournalEntry::Status::done &&
        isInTrashFiles(entry.fromPath) && !exists(entry.fromPath))
        fs_.removeFile(trashInfoPath(entry.fromPath));
}

Result<int> FileMover::recover() {
    retryUnsettled();
    Result<std::vector<JournalEntry>> planned = journal_.entriesWithStatus(JournalEntry::Status::planned);
    if (!planned) return planned.error();
    int count = static_cast<int>(planned->size());
    for (JournalEntry& entry : *planned)
        if (Status settled = settlePlanned(entry); !settled) return settled.error();

    // An undo interrupted between saving its own done entry and marking the entry it undoes.
    Result<std::vector<JournalEntry>> done = journal_.entriesWithStatus(JournalEntry::Status::done);
    if (!done) return done.error();
    for (const JournalEntry& entry : *done) {
        if (!entry.isUndoRecord() || !entry.undoOf) continue;
        Result<std::optional<JournalEntry>> original = journal_.entry(*entry.undoOf);
        if (!original) return original.error();
        if (!*original || (*original)->status != JournalEntry::Status::done) continue;
        JournalEntry undone = **original;
        undone.status = JournalEntry::Status::undone;
        if (Status saved = journal_.save(undone); !saved) return saved.error();
        ++count;
    }
    return count;
}

}  // namespace qx
