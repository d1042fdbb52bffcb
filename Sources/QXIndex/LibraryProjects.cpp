// Projects and rules of the library.
#include "QXIndex/Library.h"
#include "QXIndex/RecordRows.h"

namespace qx {
namespace {

// Update the row with the record's id, or insert (under that id when it has one); the stored
// record comes back with its id.
template <typename Record, typename Bind>
Result<Record> saveRow(sql::Database& db, Record record, std::string_view update, std::string_view insert,
                       int idParameter, Bind bind) {
    // A record with an id tries the update first. When no row has that id, control falls through
    // to the insert, which stores the record under the same id instead of losing it.
    if (record.id) {
        auto statement = db.prepare(update);
        if (!statement) return statement.error();
        bind(*statement);
        statement->bind(idParameter, *record.id);
        if (auto done = statement->run(); !done) return done.error();
        if (db.changes() > 0) return record;
    }
    // The insert serves two cases: a record without an id, and one whose update touched no row.
    // Both statements must number their parameters alike, since the same bind callable and the
    // same idParameter fill either one.
    auto statement = db.prepare(insert);
    if (!statement) return statement.error();
    bind(*statement);
    statement->bind(idParameter, record.id);
    if (auto done = statement->run(); !done) return done.error();
    // This must directly follow the insert on the same connection, as another insert would replace
    // the value. For a record that brought its own id, it reads that id back.
    record.id = db.lastInsertRowId();
    return record;
}

}  // namespace

// Reads the whole project table, sorted by name. One undecodable row fails the entire call, so a
// caller never gets a partial list.
Result<std::vector<ProjectRecord>> Library::projects() {
    return read([&](sql::Database& db) -> Result<std::vector<ProjectRecord>> {
        auto s = db.prepare("SELECT id, name, colorIndex, folderPath FROM project ORDER BY name ASC");
        if (!s) return s.error();
        std::vector<ProjectRecord> out;
        while (true) {
            auto row = s->step();
            if (!row) return row.error();
            if (!*row) return out;
            // A project needs a name and a colour index, so NULL in either is a decoding error. A
            // NULL folderPath is allowed and leaves the field unset.
            if (s->isNull(1)) return rows::decodingError("name", "NULL");
            if (s->isNull(2)) return rows::decodingError("colorIndex", "NULL");
            ProjectRecord p;
            p.id = s->int64(0);
            p.name = s->text(1);
            p.colorIndex = s->int64(2);
            if (!s->isNull(3)) p.folderPath = s->text(3);
            out.push_back(std::move(p));
        }
    });
}

// The id is parameter 4 in both statements, which is why the insert lists the id column last. The
// returned record carries the id that the argument may have lacked.
Result<ProjectRecord> Library::save(const ProjectRecord& project) {
    return write([&](sql::Database& db) {
        return saveRow(db, project, "UPDATE project SET name = ?1, colorIndex = ?2, folderPath = ?3 WHERE id = ?4",
                       "INSERT INTO project (name, colorIndex, folderPath, id) VALUES (?1, ?2, ?3, ?4)", 4,
                       [&](sql::Statement& s) {
                           s.bind(1, project.name).bind(2, project.colorIndex).bind(3, project.folderPath);
                       });
    });
}

// Reads the rules in whatever order the database yields them, since the query has no ORDER BY. As
// in projects(), one bad row fails the call.
Result<std::vector<RuleRecord>> Library::rules() {
    return read([&](sql::Database& db) -> Result<std::vector<RuleRecord>> {
        auto s = db.prepare("SELECT id, kind, category, docType, folderTemplate, olderThanDays, enabled FROM rule");
        if (!s) return s.error();
        std::vector<RuleRecord> out;
        while (true) {
            auto row = s->step();
            if (!row) return row.error();
            if (!*row) return out;
            RuleRecord r;
            r.id = s->int64(0);
            // kind is required, so NULL and an unknown word both leave this empty and end in the
            // same error, which names the column and shows the offending text.
            auto kind = s->isNull(1) ? std::nullopt : fromRaw<RuleRecord::Kind>(s->textView(1));
            if (!kind) return rows::decodingError("kind", s->isNull(1) ? "NULL" : s->textView(1));
            r.kind = *kind;
            // NULL means that the rule sets no category, and the field stays empty. Text that
            // matches no category is an error, so an unknown value is not mistaken for "no
            // category". The docType column below follows the same rule.
            if (!s->isNull(2)) {
                auto category = fromRaw<FileCategory>(s->textView(2));
                if (!category) return rows::decodingError("category", s->textView(2));
                r.category = *category;
            }
            if (!s->isNull(3)) {
                auto type = fromRaw<DocumentType>(s->textView(3));
                if (!type) return rows::decodingError("docType", s->textView(3));
                r.docType = *type;
            }
            if (!s->isNull(4)) r.folderTemplate = s->text(4);
            if (!s->isNull(5)) r.olderThanDays = s->int64(5);
            if (s->isNull(6)) return rows::decodingError("enabled", "NULL");
            // Every nonzero integer counts as enabled, while save() writes just 1 or 0.
            r.enabled = s->int64(6) != 0;
            out.push_back(std::move(r));
        }
    });
}

Result<RuleRecord> Library::save(const RuleRecord& rule) {
    return write([&](sql::Database& db) {
        return saveRow(db, rule,
                       "UPDATE rule SET kind = ?1, category = ?2, docType = ?3, folderTemplate = ?4, "
                       "olderThanDays = ?5, enabled = ?6 WHERE id = ?7",
                       "INSERT INTO rule (kind, category, docType, folderTemplate, olderThanDays, enabled, id) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       7, [&](sql::Statement& s) {
                           s.bind(1, rawValue(rule.kind));
                           // The enum has to become its raw text before it is bound, so an empty
                           // optional needs its own branch that writes NULL. rules() turns that
                           // NULL back into an empty field.
                           if (rule.category)
                               s.bind(2, rawValue(*rule.category));
                           else
                               s.bindNull(2);
                           if (rule.docType)
                               s.bind(3, rawValue(*rule.docType));
                           else
                               s.bindNull(3);
                           s.bind(4, rule.folderTemplate).bind(5, rule.olderThanDays);
                           s.bind(6, int64_t{rule.enabled ? 1 : 0});
                       });
    });
}

// A rule without an id was not stored, so there is nothing to delete and the call succeeds without
// opening a write.
Status Library::deleteRule(const RuleRecord& rule) {
    if (!rule.id) return {};
    return write([&](sql::Database& db) -> Status {
        auto s = db.prepare("DELETE FROM rule WHERE id = ?");
        if (!s) return s.error();
        s->bind(1, *rule.id);
        // The count of deleted rows is not looked at, so a caller can't tell from the status
        // whether the rule was still there.
        return s->run();
    });
}

}  // namespace qx
