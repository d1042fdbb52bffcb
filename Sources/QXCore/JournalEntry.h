// One change to the user's files, written down before it happens and settled after, and the
// store interface the mover writes to. MemoryJournal is the in-memory store; the durable
// one lives in the library (QXIndex).
//
// Store contract the mover relies on: save() inserts or wholly replaces the entry with the
// same id; entriesWithStatus() and entriesOfBatch() come oldest first; failures are returned.
// MemoryJournal is thread-safe (one lock around each call).
#pragma once

#include "QXCore/Error.h"
#include "QXCore/Text.h"
#include "QXCore/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qx {

struct JournalEntry {
    enum class Action { move, trash };
    enum class Status { planned, done, undone, failed };

    // Marks the system's own undo entries; compared case-sensitively.
    static constexpr std::string_view undoReason = "Annullamento";

    Uuid id;
    Uuid batchID;
    Instant date{};
    Action action = Action::move;
    std::string fromPath;
    std::string toPath;  // empty while a trash action has no known place in the trash
    Status status = Status::planned;
    std::string reason;
    std::optional<int64_t> fileNumber;  // inode, to recognise the file after a move
    std::optional<Uuid> undoOf;

    bool isUndoRecord() const { return reason == undoReason; }
    bool operator==(const JournalEntry&) const = default;
};

std::string_view rawValue(JournalEntry::Action action);
std::string_view rawValue(JournalEntry::Status status);
std::optional<JournalEntry::Action> journalActionFromRaw(std::string_view raw);
std::optional<JournalEntry::Status> journalStatusFromRaw(std::string_view raw);

void to_json(nlohmann::json& j, const JournalEntry& entry);
void from_json(const nlohmann::json& j, JournalEntry& entry);

class JournalStore {
public:
    virtual ~JournalStore() = default;
    virtual Status save(const JournalEntry& entry) = 0;
    virtual Result<std::vector<JournalEntry>> entriesWithStatus(JournalEntry::Status status) = 0;
    virtual Result<std::optional<JournalEntry>> entry(const Uuid& id) = 0;
    virtual Result<std::vector<JournalEntry>> entriesOfBatch(const Uuid& batchID) = 0;
};

class MemoryJournal final : public JournalStore {
public:
    Status save(const JournalEntry& entry) override;
    Result<std::vector<JournalEntry>> entriesWithStatus(JournalEntry::Status status) override;
    Result<std::optional<JournalEntry>> entry(const Uuid& id) override;
    Result<std::vector<JournalEntry>> entriesOfBatch(const Uuid& batchID) override;
    std::vector<JournalEntry> all() const;

private:
    mutable std::mutex lock_;
    std::unordered_map<Uuid, JournalEntry> items_;
};

}  // namespace qx
