/*
 * Sets up the catalogue database and supplies the statement and conversions for its rows.
 * prepareSchema() sets up the connection before it creates tables, and stops at the first failure.
 * Times are kept as whole milliseconds, and folders become half-open text ranges.
 */
#include "QXIndex/CatalogSchema.h"

#include "QXIndex/Sqlite.h"

namespace qx::catalog {

namespace {

// entry_name indexes the folded names but reads their text from entry, so the triggers must keep
// the two in step. Its 'delete' command needs the old text to remove the right trigrams, hence
// old.folded. Each statement tolerates a database that is already set up.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS entry (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  kind INTEGER NOT NULL,
  contentType TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  seen INTEGER NOT NULL
);
DROP INDEX IF EXISTS entry_on_modified;
CREATE INDEX IF NOT EXISTS entry_scan ON entry(modified, kind, folded);
CREATE INDEX IF NOT EXISTS entry_on_kind ON entry(kind, modified);
CREATE VIRTUAL TABLE IF NOT EXISTS entry_name USING fts5(
  folded, content='entry', content_rowid='id', tokenize='trigram'
);
CREATE TRIGGER IF NOT EXISTS entry_name_ai AFTER INSERT ON entry BEGIN
  INSERT INTO entry_name(rowid, folded) VALUES (new.id, new.folded);
END;
CREATE TRIGGER IF NOT EXISTS entry_name_ad AFTER DELETE ON entry BEGIN
  INSERT INTO entry_name(entry_name, rowid, folded) VALUES ('delete', old.id, old.folded);
END;
CREATE TRIGGER IF NOT EXISTS entry_name_au AFTER UPDATE OF folded ON entry BEGIN
  INSERT INTO entry_name(entry_name, rowid, folded) VALUES ('delete', old.id, old.folded);
  INSERT INTO entry_name(rowid, folded) VALUES (new.id, new.folded);
END;
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
)sql";

}  // namespace

// A known path is updated in place and keeps its id, which entry_name uses as its rowid.
const char* const upsertSql =
    "INSERT INTO entry(path, name, folded, kind, contentType, size, modified, seen) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(path) DO UPDATE SET "
    "name = excluded.name, folded = excluded.folded, kind = excluded.kind, "
    "contentType = excluded.contentType, size = excluded.size, modified = excluded.modified, "
    "seen = excluded.seen";

Status prepareSchema(sql::Database& db) {
    // Set first, so that the statements below wait up to five seconds for a lock instead of
    // failing at once.
    if (auto s = db.execute("PRAGMA busy_timeout = 5000"); !s) return s;
    if (auto s = db.execute("PRAGMA journal_mode = WAL"); !s) return s;
    if (auto s = db.execute("PRAGMA synchronous = NORMAL"); !s) return s;
    return db.execute(schema);
}

int64_t toMillis(Instant date) {
    // Anything finer than a millisecond is cut off, so compare a fresh time with a stored one only
    // after the same conversion.
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}
Instant fromMillis(int64_t millis) {
    return Instant{std::chrono::duration_cast<Instant::duration>(std::chrono::milliseconds{millis})};
}

// "/home/a/" gives "/home/a/" and "/home/a0", which leaves out the sibling "/home/ab".
std::pair<std::string, std::string> rangeBelow(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Appending a slash to the root would give "//" and miss paths such as "/home".
    if (folder == "/") return {"/", "0"};
    return {folder + "/", folder + "0"};
}

}  // namespace qx::catalog
