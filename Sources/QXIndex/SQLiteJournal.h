// The durable journal store: the mover's entries in table journal of the library.
//
//   auto journal = std::make_shared<qx::SQLiteJournal>(library);
//   journal->save(entry);                 // on disk (fully synced) when it returns
//   auto history = journal->recent(2000); // newest first, undo entries left out
//
// Holds no state of its own; thread-safe through the library's serial connection. Entries are
// never deleted. Database and decoding errors are returned unchanged.
#pragma once

#include "QXCore/Calendar.h"
#include "QXCore/JournalEntry.h"
#include "QXIndex/Library.h"

#include <memory>

namespace qx {

class SQLiteJournal final : public JournalStore {
public:
    explicit SQLiteJournal(std::shared_ptr<Library> library) : library_(std::move(library)) {}

    // Replaces every column of the entry with the same id, or inserts it.
    Status save(const JournalEntry& entry) override;
    // Oldest first.
    Result<std::vector<JournalEntry>> entriesWithStatus(JournalEntry::Status status) override;
    Result<std::optional<JournalEntry>> entry(const Uuid& id) override;
    // Oldest first.
    Result<std::vector<JournalEntry>> entriesOfBatch(const Uuid& batchID) override;
    // Entries of the local day (in the calendar's time zone) that holds `day`, newest first.
    Result<std::vector<JournalEntry>> entriesOnDay(Instant day, const Calendar& calendar);
    // Entries whose reason is not exactly "Annullamento", newest first, at most limit.
    Result<std::vector<JournalEntry>> recent(int64_t limit);

    const std::shared_ptr<Library>& library() const { return library_; }

private:
    std::shared_ptr<Library> library_;
};

}  // namespace qx
