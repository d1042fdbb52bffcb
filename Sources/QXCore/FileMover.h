// The only component that changes the user's files: moves and renames a file, moves it to
// the freedesktop trash, undoes such a change (alone or a whole batch), and after a crash
// settles the journal entries left half done.
//
//   qx::FileMover mover(journal, 3.0, {practiceFolder});
//   mover.recover();                                            // once, at start
//   auto entry = mover.move(file, folder, "2024-03_enel_bolletta.pdf", batch, "Proposta accettata");
//   if (!entry) show(entry.error().message);                    // Italian sentence
//   mover.undo(entry->id);
//
// Write-ahead: a "planned" entry is saved before any file is touched and saved again as
// "done" or "failed" after; recover() decides each planned entry from the disk (by inode).
// A move never replaces an existing file (renameat2 RENAME_NOREPLACE); across disks it copies
// to a hidden temporary name in the destination folder, flushes, renames without replacing,
// flushes the folder and only then removes the source.
//
// Not thread-safe: one operation at a time per mover (the journal store locks itself). The
// static functions may run anywhere. The journal store and file system must outlive the mover.
#pragma once

#include "QXCore/Error.h"
#include "QXCore/FileSystem.h"
#include "QXCore/JournalEntry.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class FileMover final {
public:
    // Error codes (qx::Error::code) of the mover's own refusals and failures.
    enum class MoveError : int {
        missing = 1701,         // "Il file non c'è più: " + path
        protectedPlace,         // "Questa posizione è protetta e non viene toccata: " + path
        incomplete,             // "Il file è ancora in arrivo: " + path
        undoNotPossible,        // "Non si può annullare: " + reason
        outsideAllowedFolders,  // "Fuori dalle cartelle in cui l'app può ordinare: " + path
        unchanged,              // "Nome e posizione sono già quelli giusti."
        invalidName,            // "Nome non valido: " + name (NUL, not UTF-8)
        destinationExists,      // "Esiste già un elemento con questo nome: " + path
        fileSystem,             // a system call failed; the sentence names the path
    };
    static Error error(MoveError kind, std::string_view detail = {});
    static bool isError(const Error& error, MoveError kind) { return error.code == static_cast<int>(kind); }

    // The four reasons undoNotPossible carries.
    static constexpr std::string_view unknownAction = "azione sconosciuta";
    static constexpr std::string_view notCompleted = "l'azione non è stata completata";
    static constexpr std::string_view notWhereWePutIt = "il file non è più dove l'avevamo messo";
    static constexpr std::string_view replacedByAnother = "al suo posto ora c'è un altro file";

    // Points inside an operation where tests stop the process to check recovery.
    enum class Step {
        beforePlannedSave,  // nothing written yet
        afterPlannedSave,   // journal written, file untouched
        afterCopy,          // across disks: complete copy under its temporary name
        afterCopyInPlace,   // across disks: copy in place, source not yet removed
        afterFileMoved,     // file in place, entry not yet settled
    };
    using StepHook = std::function<void(Step)>;

    // allowedRoots: the folders inside which the mover may act (empty: anywhere); stored
    // standardized with symbolic links resolved, compared exactly, component by component.
    FileMover(JournalStore& journal, double stabilityWindow, const std::vector<std::filesystem::path>& allowedRoots,
              FileSystem& fileSystem = FileSystem::real());

    // Moves `file` into `folder` as `newName` (cleaned by sanitizedFileName; a taken name gets
    // "-v2", "-v3", ...). Returns the settled entry (status done). Once the file is in place the
    // operation succeeds even if the journal cannot record it yet: the entry is saved again before
    // the next operation (and recover() settles it at the next start). The same holds for trash()
    // and undo().
    Result<JournalEntry> move(const std::filesystem::path& file, const std::filesystem::path& folder,
                              std::string_view newName, const Uuid& batch, std::string_view reason);
    // Moves `file` to the trash ($XDG_DATA_HOME/Trash with its .trashinfo).
    Result<JournalEntry> trash(const std::filesystem::path& file, const Uuid& batch, std::string_view reason);
    // Reverses a done entry; returns the new undo entry (reason "Annullamento").
    Result<JournalEntry> undo(const Uuid& entryID);
    // Reverses the done entries of a batch, newest first; stops at the first failure.
    Result<std::vector<JournalEntry>> undoBatch(const Uuid& batch);
    // Settles planned entries from the disk and completes interrupted undos. Returns the
    // number of planned entries read plus the entries marked undone.
    Result<int> recover();

    void setStepHook(StepHook hook) { stepHook_ = std::move(hook); }
    // Entries done on disk that the journal has not taken yet.
    size_t unsettledCount() const { return unsettled_.size(); }
    // Offers those entries to the journal again (every operation does so first; a caller that
    // saw unsettledCount() above zero calls this now and then, so that a move made while the
    // journal's disk was full becomes undoable once there is room). Returns how many are left.
    size_t settleWaiting();
    const std::vector<std::string>& allowedRoots() const { return allowedRoots_; }
    double stabilityWindow() const { return stabilityWindow_; }

    // Any text to one safe file name: no "/", ":" or control characters, no leading dots or
    // blanks, never empty, at most 240 UTF-8 bytes, valid UTF-8.
    static std::string sanitizedFileName(std::string_view name);
    // The inode of the item at `path` (a final symbolic link is not followed).
    static std::optional<int64_t> fileNumber(const std::filesystem::path& path);
    // The freedesktop trash: $XDG_DATA_HOME/Trash (default ~/.local/share/Trash).
    static std::string trashFolder();

private:
    Status checkPathText(const std::string& path) const;
    Status checkMovable(const std::string& path) const;
    Status checkReady(const std::string& path) const;
    Status checkAllowed(const std::string& path) const;
    // The allowed root `path` lies in, as text; "" when there is none.
    std::string rootOf(const std::string& path) const;
    std::string placed(const std::string& path) const;
    // Creates the missing folders of `path`, adding each one made to `made` (outermost first).
    Status makeDirectories(const std::string& path, std::vector<std::string>* made = nullptr) const;
    // Removes the folders an operation made, innermost first, where they are still empty:
    // a failed move leaves no trace behind, and never removes a folder it did not create.
    void removeMadeFolders(const std::vector<std::string>& made) const;
    // Moves one item without ever replacing another. `expectedNumber` is the inode the source
    // must still have; `guardDestination` refuses a protected destination folder (the trash
    // itself lies in a protected place and is exempt).
    Status moveItem(const std::string& from, const std::string& to, std::optional<int64_t> expectedNumber,
                    JournalEntry* entry, bool guardDestination);
    Status copyAcrossDisks(const std::string& from, const std::string& to, JournalEntry& entry);
    bool exists(const std::string& path) const;
    std::optional<int64_t> numberAt(const std::string& path) const;
    std::string freeSuffixedName(const std::string& folder, const std::string& name,
                                 const std::function<bool(const std::string&)>& isFree) const;
    Result<std::string> reserveTrashName(const std::string& trash, const std::string& originalPath);
    // Gives the entry its id and date and saves it as planned.
    Status savePlanned(JournalEntry& entry);
    // Saves the entry as failed and hands the failure back.
    Error markFailed(JournalEntry& entry, Error failure);
    std::optional<std::string> findInTrash(int64_t number) const;
    Status settlePlanned(JournalEntry& entry);
    void settle(const JournalEntry& entry);
    void retryUnsettled();
    void removeLeftovers(const JournalEntry& entry) const;
    Error systemError(int errorNumber, const std::string& path) const;
    void step(Step s) const {
        if (stepHook_) stepHook_(s);
    }

    JournalStore& journal_;
    double stabilityWindow_;
    std::vector<std::string> allowedRoots_;
    FileSystem& fs_;
    StepHook stepHook_;
    std::vector<JournalEntry> unsettled_;  // done on disk, not yet in the journal
};

}  // namespace qx
