/*
 * Converts journal entries to and from JSON and implements the in-memory store. The raw words for
 * action and status are the stored form, so changing one makes entries already written unreadable.
 * In the store, entries are keyed by id: saving a planned entry and then the same id as done
 * leaves one entry, the done one. Each public store method takes the lock itself and returns
 * copies, so callers never hold references into the map.
 */
#include "QXCore/JournalEntry.h"

#include "QXCore/HiddenFacts.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qx {

std::string_view rawValue(JournalEntry::Action action) {
    return action == JournalEntry::Action::move ? "move" : "trash";
}

std::string_view rawValue(JournalEntry::Status status) {
    switch (status) {
        case JournalEntry::Status::planned: return "planned";
        case JournalEntry::Status::done: return "done";
        case JournalEntry::Status::undone: return "undone";
        case JournalEntry::Status::failed: return "failed";
    }
    // Reached only by a value outside the enum, since each named status returns above.
    return "failed";
}

std::optional<JournalEntry::Action> journalActionFromRaw(std::string_view raw) {
    if (raw == "move") return JournalEntry::Action::move;
    if (raw == "trash") return JournalEntry::Action::trash;
    return std::nullopt;
}

std::optional<JournalEntry::Status> journalStatusFromRaw(std::string_view raw) {
    // Searching through rawValue keeps the spelling of each status in one function. A new status
    // must also join this list, or its stored text would not be read back. The comparison is
    // case-sensitive.
    for (auto s : {JournalEntry::Status::planned, JournalEntry::Status::done, JournalEntry::Status::undone,
                   JournalEntry::Status::failed})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

namespace {
Uuid decodeUuid(const nlohmann::json& j) {
    if (auto id = Uuid::parse(j.get_ref<const std::string&>())) return *id;
    throw nlohmann::json::other_error::create(503, "Invalid UUID", &j);
}
}  // namespace

void to_json(nlohmann::json& j, const JournalEntry& e) {
    j = {{"id", e.id.text()},
         {"batchID", e.batchID.text()},
         {"date", encodeDate(e.date)},
         {"action", rawValue(e.action)},
         {"fromPath", e.fromPath},
         {"toPath", e.toPath},
         {"status", rawValue(e.status)},
         {"reason", e.reason}};
    // Absent optionals leave no key at all, which from_json reads back as nullopt.
    if (e.fileNumber) j["fileNumber"] = *e.fileNumber;
    if (e.undoOf) j["undoOf"] = e.undoOf->text();
}

// Fields are filled one after another, so an exception part of the way leaves e partly
// overwritten; use it only after a normal return.
void from_json(const nlohmann::json& j, JournalEntry& e) {
    e.id = decodeUuid(j.at("id"));
    e.batchID = decodeUuid(j.at("batchID"));
    e.date = decodeDate(j.at("date"));
    auto action = journalActionFromRaw(j.at("action").get_ref<const std::string&>());
    auto status = journalStatusFromRaw(j.at("status").get_ref<const std::string&>());
    // An unknown word stops the read instead of falling back to a default, so an entry is never
    // taken for a move or a status it did not state.
    if (!action || !status) throw nlohmann::json::other_error::create(501, "Invalid journal raw value", &j);
    e.action = *action;
    e.status = *status;
    e.fromPath = j.at("fromPath").get<std::string>();
    e.toPath = j.at("toPath").get<std::string>();
    e.reason = j.at("reason").get<std::string>();
    // operator[] on a const JSON object must not be given a missing key, so contains() has to come
    // first.
    e.fileNumber = j.contains("fileNumber") && !j["fileNumber"].is_null()
                       ? std::optional(j["fileNumber"].get<int64_t>())
                       : std::nullopt;
    e.undoOf = j.contains("undoOf") && !j["undoOf"].is_null() ? std::optional(decodeUuid(j["undoOf"])) : std::nullopt;
}

Status MemoryJournal::save(const JournalEntry& entry) {
    std::lock_guard guard(lock_);
    items_[entry.id] = entry;
    return {};
}

namespace {
// Copies the matching entries and sorts them oldest first, because an unordered map has no useful
// order. Entries with equal dates come in the map's order, which is unspecified. It takes no lock:
// the caller must already hold lock_, and locking that non-recursive mutex again here would be an
// error.
template <typename Predicate>
std::vector<JournalEntry> sortedWhere(const std::unordered_map<Uuid, JournalEntry>& items, Predicate keep) {
    std::vector<JournalEntry> out;
    for (const auto& [id, entry] : items)
        if (keep(entry)) out.push_back(entry);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    return out;
}
}  // namespace

Result<std::vector<JournalEntry>> MemoryJournal::entriesWithStatus(JournalEntry::Status status) {
    std::lock_guard guard(lock_);
    return sortedWhere(items_, [&](const JournalEntry& e) { return e.status == status; });
}

// An unknown id is a successful result holding an empty optional, not a failure.
Result<std::optional<JournalEntry>> MemoryJournal::entry(const Uuid& id) {
    std::lock_guard guard(lock_);
    auto it = items_.find(id);
    return it == items_.end() ? std::optional<JournalEntry>() : std::optional(it->second);
}

Result<std::vector<JournalEntry>> MemoryJournal::entriesOfBatch(const Uuid& batchID) {
    std::lock_guard guard(lock_);
    return sortedWhere(items_, [&](const JournalEntry& e) { return e.batchID == batchID; });
}

// Unlike the two filtered queries, this does not sort, so the order may differ from one call to
// another.
std::vector<JournalEntry> MemoryJournal::all() const {
    std::lock_guard guard(lock_);
    std::vector<JournalEntry> out;
    for (const auto& [id, entry] : items_) out.push_back(entry);
    return out;
}

}  // namespace qx
