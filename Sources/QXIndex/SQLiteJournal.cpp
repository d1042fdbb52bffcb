/*
 * Stores journal entries through the library's connection and reads them back in several
 * selections. The reading methods supply only the tail of a SELECT and a function that binds its
 * parameters; query joins the tail to the shared column list, steps through the rows and has
 * readEntry decode them. save goes the other way, updating the row with the entry's id and
 * inserting one when none was there. Dates are stored and compared as text, so the sorting and the
 * day range depend on formatInstant writing text that sorts in time order.
 */
#include "QXIndex/SQLiteJournal.h"

#include "QXIndex/RecordRows.h"

#include <algorithm>
#include <functional>

namespace qx {
namespace {

// readEntry takes these columns by position, 0 for id to 9 for undoOf, so a change of order here
// must be made there too. The trailing space lets a tail such as "WHERE id = ?" follow directly.
constexpr std::string_view selectEntries =
    "SELECT id, batchID, date, action, fromPath, toPath, status, reason, fileNumber, undoOf FROM journal ";

Result<Uuid> readUuid(const sql::Statement& s, int column, std::string_view name) {
    if (s.isNull(column)) return rows::decodingError(name, "NULL");
    if (auto id = Uuid::parse(s.textView(column))) return *id;
    return rows::decodingError(name, s.textView(column));
}

// Only fileNumber and undoOf may be NULL; in the other columns it is an error. Empty paths and an
// empty reason are accepted as they are.
Result<JournalEntry> readEntry(const sql::Statement& s) {
    JournalEntry e;
    auto id = readUuid(s, 0, "id");
    if (!id) return id.error();
    e.id = *id;
    auto batch = readUuid(s, 1, "batchID");
    if (!batch) return batch.error();
    e.batchID = *batch;
    auto date = rows::readInstant(s, 2, "date");
    if (!date) return date.error();
    e.date = *date;
    // NULL and unrecognised text both end as nullopt, so one test covers them; the error then
    // looks at the column again to show which it was. status below works the same way.
    auto action = s.isNull(3) ? std::nullopt : journalActionFromRaw(s.textView(3));
    if (!action) return rows::decodingError("action", s.isNull(3) ? "NULL" : s.textView(3));
    e.action = *action;
    if (s.isNull(4)) return rows::decodingError("fromPath", "NULL");
    e.fromPath = s.text(4);
    if (s.isNull(5)) return rows::decodingError("toPath", "NULL");
    e.toPath = s.text(5);
    auto status = s.isNull(6) ? std::nullopt : journalStatusFromRaw(s.textView(6));
    if (!status) return rows::decodingError("status", s.isNull(6) ? "NULL" : s.textView(6));
    e.status = *status;
    if (s.isNull(7)) return rows::decodingError("reason", "NULL");
    e.reason = s.text(7);
    if (!s.isNull(8)) e.fileNumber = s.int64(8);
    if (!s.isNull(9)) {
        auto undoOf = readUuid(s, 9, "undoOf");
        if (!undoOf) return undoOf.error();
        e.undoOf = *undoOf;
    }
    return e;
}

// The tail's parameters count from 1, as the column list has none, and bind runs once, before the
// first step. One undecodable row fails the whole query instead of being left out.
Result<std::vector<JournalEntry>> query(Library& library, std::string_view tail,
                                        const std::function<void(sql::Statement&)>& bind) {
    return library.read([&](sql::Database& db) -> Result<std::vector<JournalEntry>> {
        auto s = db.prepare(std::string(selectEntries) + std::string(tail));
        if (!s) return s.error();
        bind(*s);
        std::vector<JournalEntry> out;
        while (true) {
            auto row = s->step();
            if (!row) return row.error();
            if (!*row) return out;
            auto entry = readEntry(*s);
            if (!entry) return entry.error();
            out.push_back(std::move(*entry));
        }
    });
}

}  // namespace

Status SQLiteJournal::save(const JournalEntry& e) {
    // The mover touches the file only after this returns: the write is fully synced.
    return library_->write(
        [&](sql::Database& db) -> Status {
            // Serves both statements because they number their parameters alike: ?1 is the id,
            // which UPDATE uses in its WHERE clause and INSERT as its first value.
            auto bindColumns = [&](sql::Statement& s) {
                s.bind(1, e.id.text()).bind(2, e.batchID.text()).bind(3, text::formatInstant(e.date));
                s.bind(4, rawValue(e.action)).bind(5, e.fromPath).bind(6, e.toPath);
                s.bind(7, rawValue(e.status)).bind(8, e.reason).bind(9, e.fileNumber);
                if (e.undoOf)
                    s.bind(10, e.undoOf->text());
                else
                    s.bindNull(10);
            };
            auto update = db.prepare(
                "UPDATE journal SET batchID = ?2, date = ?3, action = ?4, fromPath = ?5, toPath = ?6, status = ?7, "
                "reason = ?8, fileNumber = ?9, undoOf = ?10 WHERE id = ?1");
            if (!update) return update.error();
            bindColumns(*update);
            if (auto done = update->run(); !done) return done;
            // SQLite counts the rows an UPDATE matched, even if their values stay the same, so
            // saving an unchanged entry again gives 1 and stops here. The count has to be read
            // before another statement changes it. Zero means the id is new.
            if (db.changes() > 0) return {};
            auto insert = db.prepare(
                "INSERT INTO journal (id, batchID, date, action, fromPath, toPath, status, reason, fileNumber, undoOf) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
            if (!insert) return insert.error();
            bindColumns(*insert);
            return insert->run();
        },
        Library::Durability::durable);
}

Result<std::vector<JournalEntry>> SQLiteJournal::entriesWithStatus(JournalEntry::Status status) {
    return query(*library_, "WHERE status = ? ORDER BY date ASC",
                 [&](sql::Statement& s) { s.bind(1, rawValue(status)); });
}

Result<std::optional<JournalEntry>> SQLiteJournal::entry(const Uuid& id) {
    auto found = query(*library_, "WHERE id = ?", [&](sql::Statement& s) { s.bind(1, id.text()); });
    if (!found) return found.error();
    // An unknown id is a successful result holding no entry, distinct from a database or decoding
    // error.
    if (found->empty()) return std::optional<JournalEntry>();
    return std::optional<JournalEntry>(std::move(found->front()));
}

Result<std::vector<JournalEntry>> SQLiteJournal::entriesOfBatch(const Uuid& batchID) {
    return query(*library_, "WHERE batchID = ? ORDER BY date ASC",
                 [&](sql::Statement& s) { s.bind(1, batchID.text()); });
}

Result<std::vector<JournalEntry>> SQLiteJournal::entriesOnDay(Instant day, const Calendar& calendar) {
    const Instant start = calendar.startOfDay(day);
    // Taken from the calendar rather than by adding 24 hours, since a day on which the clocks
    // change can last 23 or 25.
    const Instant end = calendar.startOfNextDay(day);
    if (!(end > start)) return Error("giorno non valido", sql::undecodableRow);
    // The range is half-open: an entry at exactly midnight belongs to the day that begins then, so
    // neighbouring days do not share it.
    return query(*library_, "WHERE date >= ? AND date < ? ORDER BY date DESC",
                 [&](sql::Statement& s) { s.bind(1, text::formatInstant(start)).bind(2, text::formatInstant(end)); });
}

Result<std::vector<JournalEntry>> SQLiteJournal::recent(int64_t limit) {
    // Undo entries are filtered out before the limit counts. With limit 2 and the newest three
    // entries being an undo and two moves, both moves are returned. A negative limit would mean no
    // limit to SQLite, so it is raised to 0, which gives no entries.
    return query(*library_, "WHERE reason != ? ORDER BY date DESC LIMIT ?",
                 [&](sql::Statement& s) { s.bind(1, JournalEntry::undoReason).bind(2, std::max<int64_t>(limit, 0)); });
}

}  // namespace qx
