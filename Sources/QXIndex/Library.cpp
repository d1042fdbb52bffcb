#include "QXIndex/Library.h"

#include "QXIndex/KeywordRanking.h"

#include "QXCore/UserFolders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <sqlite3.h>
#include <unistd.h>

namespace qx {
namespace {

// Stamped into the file header so that a library is told apart from other SQLite files.
constexpr int64_t applicationID = 0x51584C42;  // "QXLB"
constexpr std::string_view migrationsTable = "schema_migrations";

struct Migration {
    std::string_view identifier;
    std::string_view body;
};

// The schema is only ever extended: a migration that has run is never edited or dropped.
constexpr Migration migrations[] = {
    {"v1", R"sql(
CREATE TABLE "project" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "name" TEXT NOT NULL,
  "colorIndex" INTEGER NOT NULL,
  "folderPath" TEXT
);
CREATE TABLE "file" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "path" TEXT NOT NULL UNIQUE,
  "originalName" TEXT NOT NULL,
  "status" TEXT NOT NULL,
  "kind" TEXT NOT NULL,
  "category" TEXT NOT NULL,
  "source" TEXT,
  "docType" TEXT,
  "docDate" TEXT,
  "details" TEXT NOT NULL,
  "summary" TEXT NOT NULL,
  "place" TEXT,
  "countryCode" TEXT,
  "captureDate" DATETIME,
  "fileDate" DATETIME NOT NULL,
  "addedDate" DATETIME NOT NULL,
  "text" TEXT NOT NULL,
  "proposedName" TEXT,
  "proposedFolder" TEXT,
  "reasons" TEXT NOT NULL,
  "projectID" INTEGER REFERENCES "project"("id") ON DELETE SET NULL,
  "embedding" BLOB,
  "byteSize" INTEGER NOT NULL,
  "confidence" DOUBLE NOT NULL DEFAULT 0
);
CREATE INDEX "file_on_status" ON "file"("status");
CREATE VIRTUAL TABLE "file_fts" USING fts5(
  "originalName", "path", "source", "details", "summary", "place", "text",
  tokenize='unicode61 remove_diacritics 2', content='file', content_rowid='id'
);
CREATE TRIGGER "__file_fts_ai" AFTER INSERT ON "file" BEGIN
  INSERT INTO "file_fts"("rowid", "originalName", "path", "source", "details", "summary", "place", "text")
  VALUES (new."id", new."originalName", new."path", new."source", new."details", new."summary", new."place", new."text");
END;
CREATE TRIGGER "__file_fts_ad" AFTER DELETE ON "file" BEGIN
  INSERT INTO "file_fts"("file_fts", "rowid", "originalName", "path", "source", "details", "summary", "place", "text")
  VALUES ('delete', old."id", old."originalName", old."path", old."source", old."details", old."summary", old."place", old."text");
END;
CREATE TRIGGER "__file_fts_au" AFTER UPDATE ON "file" BEGIN
  INSERT INTO "file_fts"("file_fts", "rowid", "originalName", "path", "source", "details", "summary", "place", "text")
  VALUES ('delete', old."id", old."originalName", old."path", old."source", old."details", old."summary", old."place", old."text");
  INSERT INTO "file_fts"("rowid", "originalName", "path", "source", "details", "summary", "place", "text")
  VALUES (new."id", new."originalName", new."path", new."source", new."details", new."summary", new."place", new."text");
END;
INSERT INTO "file_fts"("file_fts") VALUES ('rebuild');
CREATE TABLE "journal" (
  "id" TEXT NOT NULL PRIMARY KEY,
  "batchID" TEXT NOT NULL,
  "date" DATETIME NOT NULL,
  "action" TEXT NOT NULL,
  "fromPath" TEXT NOT NULL,
  "toPath" TEXT NOT NULL,
  "status" TEXT NOT NULL,
  "reason" TEXT NOT NULL
);
CREATE INDEX "journal_on_batchID" ON "journal"("batchID");
CREATE INDEX "journal_on_date" ON "journal"("date");
CREATE INDEX "journal_on_status" ON "journal"("status");
CREATE TABLE "rule" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "kind" TEXT NOT NULL,
  "category" TEXT,
  "docType" TEXT,
  "folderTemplate" TEXT,
  "olderThanDays" INTEGER,
  "enabled" BOOLEAN NOT NULL
);
)sql"},
    {"v2", R"sql(ALTER TABLE "journal" ADD COLUMN "fileNumber" INTEGER;)sql"},
    {"v3", R"sql(ALTER TABLE "journal" ADD COLUMN "undoOf" TEXT;)sql"},
    {"v4", R"sql(ALTER TABLE "file" ADD COLUMN "embeddingKind" TEXT NOT NULL DEFAULT 'text';)sql"},
    // What search matches a file by, folded when the file is stored (see SearchFolding). Rows
    // stored before have none and are folded when the search cache next loads.
    {"v5", R"sql(
CREATE TABLE IF NOT EXISTS "file_search" (
  "fileID" INTEGER PRIMARY KEY,
  "folding" INTEGER NOT NULL,
  "words" TEXT NOT NULL,
  "mentions" TEXT NOT NULL,
  "source" TEXT NOT NULL,
  "placeKey" TEXT NOT NULL,
  "money" BOOLEAN NOT NULL,
  "shownTextBytes" INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS "__file_search_ad" AFTER DELETE ON "file" BEGIN
  DELETE FROM "file_search" WHERE "fileID" = old."id";
END;
CREATE TRIGGER IF NOT EXISTS "__file_search_au" AFTER UPDATE OF "path" ON "file" WHEN old."path" IS NOT new."path" BEGIN
  DELETE FROM "file_search" WHERE "fileID" = old."id";
END;
)sql"},
};

Result<int64_t> scalar(sql::Database& db, std::string_view query) {
    auto statement = db.prepare(query);
    if (!statement) return statement.error();
    auto row = statement->step();
    if (!row) return row.error();
    return *row ? statement->int64(0) : int64_t{0};
}

// A file that already holds tables, or a user_version some program set (we never set one), but
// neither our header stamp nor our migration table belongs to some other program: it is
// refused, never migrated into.
Status checkOwnership(sql::Database& db) {
    auto stamp = scalar(db, "PRAGMA application_id");
    if (!stamp) return stamp.error();
    if (*stamp != 0 && *stamp != applicationID)
        return Error("il file non è un archivio di Quillmere", Library::notALibrary);
    auto objects = scalar(db, "SELECT count(*) FROM sqlite_master");
    if (!objects) return objects.error();
    auto version = scalar(db, "PRAGMA user_version");
    if (!version) return version.error();
    if (*objects == 0 && *version == 0) return {};
    auto ours = scalar(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'");
    if (!ours) return ours.error();
    if (*ours == 0) return Error("il file non è un archivio di Quillmere", Library::notALibrary);
    return {};
}

Status migrate(sql::Database& db) {
    if (auto made = db.execute(std::string("CREATE TABLE IF NOT EXISTS ") + std::string(migrationsTable) +
                               " (identifier TEXT NOT NULL PRIMARY KEY)");
        !made) {
        return made.error();
    }
    std::vector<std::string> applied;
    {
        auto statement = db.prepare("SELECT identifier FROM schema_migrations");
        if (!statement) return statement.error();
        while (true) {
            auto row = statement->step();
            if (!row) return row.error();
            if (!*row) break;
            applied.push_back(statement->text(0));
        }
    }
    for (const Migration& migration : migrations) {
        if (std::find(applied.begin(), applied.end(), migration.identifier) != applied.end()) continue;
        // Foreign keys are checked once for the whole database after the body, not per statement.
        if (auto off = db.execute("PRAGMA foreign_keys = OFF"); !off) return off.error();
        Status result = sql::inTransaction(db, [&]() -> Status {
            if (auto body = db.execute(migration.body); !body) return body.error();
            auto check = db.prepare("PRAGMA foreign_key_check");
            if (!check) return check.error();
            auto violation = check->step();
            if (!violation) return violation.error();
            if (*violation) return Error("FOREIGN KEY constraint failed", 787);
            auto record = db.prepare("INSERT INTO schema_migrations (identifier) VALUES (?)");
            if (!record) return record.error();
            record->bind(1, migration.identifier);
            return record->run();
        });
        (void)db.execute("PRAGMA foreign_keys = ON");
        if (!result) return result;
    }
    return {};
}

}  // namespace

const std::vector<std::string>& Library::migrationIdentifiers() {
    static const std::vector<std::string> identifiers = [] {
        std::vector<std::string> out;
        for (const Migration& m : migrations) out.emplace_back(m.identifier);
        return out;
    }();
    return identifiers;
}

std::string Library::standardPath() {
    return (std::filesystem::path(UserFolders::dataHome()) / "Quillmere" / "library.sqlite").string();
}

Result<std::shared_ptr<Library>> Library::standard() {
    const std::filesystem::path file = standardPath();
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return Error(error.message(), error.value());
    return open(file.string());
}

Result<std::shared_ptr<Library>> Library::open(const std::string& path) {
    if (path.empty() || path == ":memory:") return inMemory();
    // A library that exists but cannot be written (read-only disk, file or folder) is still
    // worth searching: open it for reading rather than fail on the first write. The folder
    // counts too: the write-ahead log lives beside the file.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const bool exists = ::access(path.c_str(), F_OK) == 0;
    if (exists && (::access(path.c_str(), W_OK) != 0 || ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)) {
        auto db = sql::Database::openReadOnly(path);
        if (!db) return db.error();
        return prepare(std::move(*db), Kind::readOnlyFile);
    }
    auto db = sql::Database::open(path);
    if (!db) return db.error();
    return prepare(std::move(*db), Kind::file);
}

Result<std::shared_ptr<Library>> Library::inMemory() {
    auto db = sql::Database::open(":memory:");
    if (!db) return db.error();
    return prepare(std::move(*db), Kind::memory);
}

namespace {
// Damage found now is reported as such instead of surfacing later as writes that fail one by
// one. quick_check reads every page but skips the index-content cross checks, which would cost
// minutes on a large library; its first finding is enough to tell.
bool isDamage(const Error& error) {
    return (error.code & 0xff) == SQLITE_CORRUPT || (error.code & 0xff) == SQLITE_NOTADB;
}

Status checkIntegrity(sql::Database& db) {
    auto check = db.prepare("PRAGMA quick_check(1)");
    if (!check) {
        if (isDamage(check.error())) return Error("L'archivio è danneggiato: " + check.error().message, Library::damaged);
        return check.error();
    }
    auto row = check->step();
    if (!row) {
        if (isDamage(row.error())) return Error("L'archivio è danneggiato: " + row.error().message, Library::damaged);
        return row.error();
    }
    const std::string finding = *row ? check->text(0) : std::string("ok");
    if (finding != "ok") return Error("L'archivio è danneggiato: " + finding, Library::damaged);
    return {};
}
}  // namespace

Result<std::shared_ptr<Library>> Library::prepare(sql::Database db, Kind kind) {
    const bool inMemory = kind == Kind::memory;
    // Reads first: a foreign or damaged file must fail before anything is written to it.
    if (auto owned = checkOwnership(db); !owned) return owned.error();
    if (auto timeout = db.execute("PRAGMA busy_timeout = 5000"); !timeout) return timeout.error();
    if (!inMemory) {
        if (auto intact = checkIntegrity(db); !intact) return intact.error();
    }
    if (kind == Kind::readOnlyFile) {
        // Nothing may be written: the schema must already be the current one.
        auto applied = scalar(db, "SELECT count(*) FROM schema_migrations");
        if (!applied) return applied.error();
        if (*applied != int64_t(std::size(migrations)))
            return Error("L'archivio è su un disco di sola lettura e va aggiornato prima dell'uso", Library::outdated);
        if (auto keys = db.execute("PRAGMA foreign_keys = ON"); !keys) return keys.error();
        return withRanking(std::move(db), kind);
    }
    if (!inMemory) {
        // WAL keeps readers and the writer apart and makes commits cheap; NORMAL sync is atomic
        // and ordered, and the journal asks for a full sync on each of its writes.
        auto mode = db.prepare("PRAGMA journal_mode = WAL");
        if (!mode) return mode.error();
        if (auto row = mode->step(); !row) return row.error();
        if (auto sync = db.execute("PRAGMA synchronous = NORMAL"); !sync) return sync.error();
        // A larger page cache keeps the full-text index's hot pages in memory during bulk indexing.
        if (auto cache = db.execute("PRAGMA cache_size = -65536"); !cache) return cache.error();
        // Checkpoints sync the database file; with one transaction per indexed file the default
        // (every 4 MB of log) syncs every hundred files or so.
        if (auto checkpoint = db.execute("PRAGMA wal_autocheckpoint = 8192"); !checkpoint) return checkpoint.error();
    }
    if (auto keys = db.execute("PRAGMA foreign_keys = ON"); !keys) return keys.error();
    if (auto migrated = migrate(db); !migrated) return migrated.error();
    auto stamp = scalar(db, "PRAGMA application_id");
    if (!stamp) return stamp.error();
    if (*stamp == 0) {
        if (auto stamped = db.execute("PRAGMA application_id = " + std::to_string(applicationID)); !stamped)
            return stamped.error();
    }
    return withRanking(std::move(db), kind);
}

Result<std::shared_ptr<Library>> Library::withRanking(sql::Database db, Kind kind) {
    auto ranking = KeywordRanking::install(db);
    if (!ranking) return ranking.error();
    std::shared_ptr<Library> library(new Library(std::move(db), kind));
    library->ranking_ = std::move(*ranking);
    return library;
}

}  // namespace qx
