// A library as the previous schema (v1 to v4) wrote it, with rows stored before the search
// foldings were kept: it opens, migrates, and the search cache folds its rows once and stores
// the foldings, after which a load reads them back.
#include "QXCore/Text.h"
#include "QXIndex/Library.h"
#include "QXIndex/SearchEngine.h"

#include "SampleRecords.h"
#include "Support/TempFolder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace qx;

namespace {

// The schema as the previous version left it, written here as it was, not from the code.
constexpr const char* previousSchema = R"sql(
CREATE TABLE schema_migrations (identifier TEXT NOT NULL PRIMARY KEY);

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
ALTER TABLE "journal" ADD COLUMN "fileNumber" INTEGER;
ALTER TABLE "journal" ADD COLUMN "undoOf" TEXT;
ALTER TABLE "file" ADD COLUMN "embeddingKind" TEXT NOT NULL DEFAULT 'text';
INSERT INTO schema_migrations (identifier) VALUES ('v1'), ('v2'), ('v3'), ('v4');
PRAGMA application_id = 1364741186;
)sql";

// Runs any number of statements over a connection of its own and closes it again. The ASSERT
// leaves just this helper, so the calling test goes on even if the file could not be opened.
// sqlite3_exec leaves message null on success, and sqlite3_free accepts null.
void rawExec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// Answers with the first column of the first row. A failed open, prepare or step gives -1, so a
// missing table cannot pass for an empty one where a test expects 0.
int64_t rawCount(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return count;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    // The statement goes before the connection, because sqlite3_close refuses to close while a
    // statement is still open. When prepare failed the pointer is null, which finalize accepts.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// The steps build on one another: old schema, old rows, migration, first folding, reading back,
// then single writes. The counts near the end depend on all the rows stored and removed before
// them.
TEST(LibraryMigration, APreviousSchemaLibraryOpensMigratesAndIsFoldedOnce) {
    qxtest::TempFolder folder;
    const std::string path = (folder / "library.sqlite").string();
    // sqlite3_open creates the missing file here, so the old schema is in place before Library
    // first sees the path.
    rawExec(path, previousSchema);
    // Rows as the previous version stored them: a long text, an invoice from Siena.
    std::string longText;
    while (longText.size() < 5000) longText += "perché è così caro il caffè ";
    // embeddingKind and confidence are not named, so the rows take the column defaults, 'text' and
    // 0. longText is pasted straight into a quoted SQL literal, which works because it contains no
    // apostrophe.
    rawExec(path,
            "INSERT INTO file (path, originalName, status, kind, category, source, details, summary, place, "
            "fileDate, addedDate, text, reasons, byteSize) VALUES "
            "('/doc/bolletta.pdf', 'bolletta.pdf', 'indexed', 'document', 'invoices', 'Estra Energie', "
            "'bolletta gas', 'consumi di gennaio', 'Siena', '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', '" +
                longText + "', '[]', 10),"
            "('/doc/nota.txt', 'nota.txt', 'indexed', 'document', 'documents', NULL, 'appunti', '', NULL, "
            "'2023-01-01 00:00:00.000', '2023-01-01 00:00:00.000', 'una nota', '[]', 1);");

    auto library = Library::open(path);
    ASSERT_TRUE(library.ok()) << library.error().message;
    // Exactly 1 means that the migration ran and was recorded once, beside the four identifiers
    // the old schema had inserted.
    EXPECT_EQ(rawCount(path, "SELECT count(*) FROM schema_migrations WHERE identifier = 'v5'"), 1);
    auto all = (*library)->allFiles();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 2u) << "the rows are still there";
    // A result of 0 also proves that the migration created the table, since a query on a missing
    // table would give -1.
    EXPECT_EQ(rawCount(path, "SELECT count(*) FROM file_search"), 0) << "nothing folded yet";

    auto fresh = SearchEngine(*library, Calendar::withTimeZone("Europe/Rome"));
    ASSERT_TRUE(fresh.reload().ok());
    // One folding for each of the two old rows, written by the reload and not by opening the
    // library.
    EXPECT_EQ(rawCount(path, "SELECT count(*) FROM file_search"), 2) << "folded once and stored";

    // A later load reads the stored foldings back and finds the same.
    auto again = SearchEngine(*library, Calendar::withTimeZone("Europe/Rome"));
    ASSERT_TRUE(again.reload().ok());
    // A fixed moment instead of the clock, so that parsing the query gives the same result
    // whenever the test runs.
    const Instant now = Calendar::withTimeZone("Europe/Rome").startOfMonth(2025, 5);
    // The same query goes to the engine that folded the rows itself and to the one loaded
    // afterwards, so a folding that changed on its way through the database would show as a
    // different result.
    for (SearchEngine* engine : {&fresh, &again}) {
        auto hits = engine->search(engine->parse("bolletta Estra di Siena", now), {}, {}, 30);
        ASSERT_TRUE(hits.ok()) << hits.error().message;
        ASSERT_EQ(hits->size(), 1u);
        const FileRecord& hit = (*hits)[0].file;
        EXPECT_EQ(hit.path, "/doc/bolletta.pdf");
        // Length is counted in graphemes, not bytes: one repetition of the phrase is 28 characters
        // but 32 bytes, so the 157 repetitions make 4,396 characters in 5,024 bytes. A cut made by
        // bytes would miss this count.
        EXPECT_EQ(text::graphemeCount(hit.text), SearchEngine::slimTextLength) << "the shown text is cut";
        EXPECT_TRUE(longText.starts_with(hit.text));
    }

    // A row stored now is folded as it is stored; a moved one loses its folding (its name changed).
    FileRecord added = qxtest::sampleFile("/doc/contratto.pdf");
    auto stored = (*library)->upsert(added);
    ASSERT_TRUE(stored.ok());
    // The upsert alone must store the folding, as no engine reloads between the two lines.
    EXPECT_EQ(rawCount(path, "SELECT count(*) FROM file_search WHERE fileID = " + std::to_string(*stored->id)), 1);
    ASSERT_TRUE((*library)->updatePath("/doc/contratto.pdf", "/doc/affitto.pdf").ok());
    // The file row is still there under its new path, but a folding kept from the old name would
    // answer searches wrongly, so it is dropped until the row is folded again.
    EXPECT_EQ(rawCount(path, "SELECT count(*) FROM file_search WHERE fileID = " + std::to_string(*stored->id)), 0);
    ASSERT_TRUE((*library)->removeFile("/doc/nota.txt").ok());
    // Two old rows folded, one added, one lost to the move and one to this removal: 2 + 1 - 1 - 1
    // leaves the folding of bolletta.pdf.
    EXPECT_EQ(rawCount(path, "SELECT count(*) FROM file_search"), 1) << "a removed row takes its folding along";
}

}  // namespace
