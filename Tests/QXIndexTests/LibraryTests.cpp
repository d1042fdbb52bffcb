/*
 * Exercises the library's storage through its public calls: opening and migrating, storing and
 * moving files, keyword search, projects and rules. Tests of plain behaviour use a fresh in-memory
 * library, while those about the file itself work in a temporary folder. There, raw SQLite
 * connections look at the file or alter it behind the library's back, usually once the library
 * handle has been dropped, so that the next open starts from what is on disk. Many checks rely on
 * ids rising in the order in which records are stored.
 */
#include "QXIndex/Library.h"

#include "SampleRecords.h"
#include "Support/ReadOnlyFolder.h"
#include "Support/TempFolder.h"

#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include <fstream>

using namespace qx;
using qxtest::instant;
using qxtest::sampleFile;
using qxtest::TempFolder;

namespace {

// A fresh, empty library for one test. EXPECT is used because gtest's ASSERT macros work only in
// functions returning void.
std::shared_ptr<Library> memoryLibrary() {
    auto library = Library::inMemory();
    EXPECT_TRUE(library.ok());
    return *library;
}

// Runs a statement on a second raw connection, to look at or damage a file as another program would.
void rawExec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Stops this helper but not the test that called it; the test's own later checks have to
    // notice that the SQL never ran.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// Collects the first column of every row as text, whatever its type, with a NULL written as
// "NULL". A failed open or prepare gives an empty list, the same as a query without rows.
std::vector<std::string> rawColumn(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(s, 0);
            // The text is copied at once, since SQLite's pointer is valid only until the next step
            // or finalize.
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

TEST(LibraryDatabase, StandardCreatesFolderAndMigratesOnce) {
    TempFolder home(TempFolder::Environment::standIn);
    const std::string path = (home.dataHome() / "Quillmere" / "library.sqlite").string();
    EXPECT_EQ(Library::standardPath(), path);
    {
        // The inner scope drops the library before the file is inspected and opened again, so the
        // second open cannot lean on anything held in memory.
        auto library = Library::standard();
        ASSERT_TRUE(library.ok()) << library.error().message;
        EXPECT_FALSE((*library)->isInMemory());
        ASSERT_TRUE((*library)->upsert(sampleFile("/a/one.pdf")).ok());
    }
    // Ordering by rowid gives the migrations in the order they were recorded, so this checks their
    // sequence as well as their names.
    EXPECT_EQ(rawColumn(path, "SELECT identifier FROM schema_migrations ORDER BY rowid"),
              (std::vector<std::string>{"v1", "v2", "v3", "v4", "v5"}));
    // WAL mode is written into the database file, which is why an unrelated connection sees it.
    EXPECT_EQ(rawColumn(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // A snapshot of every table, index and trigger definition. Opening again must leave it
    // identical, which a migration run twice would not.
    const auto schema = rawColumn(path, "SELECT sql FROM sqlite_master ORDER BY name");
    auto reopened = Library::open(path);
    ASSERT_TRUE(reopened.ok()) << reopened.error().message;
    EXPECT_EQ(rawColumn(path, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
    // nullopt counts files of every status; the one stored before the library was closed is still
    // there.
    EXPECT_EQ(*(*reopened)->countWithStatus(std::nullopt), 1);
    // The indexes SQLite makes by itself for UNIQUE and PRIMARY KEY have no SQL text, so the
    // filter leaves the ones created by name.
    EXPECT_EQ(
        rawColumn(path, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
        (std::vector<std::string>{"file_on_status", "journal_on_batchID", "journal_on_date", "journal_on_status"}));
}

TEST(LibraryDatabase, OldDatabaseAtV1GainsLaterColumnsAndKeepsRows) {
    TempFolder home(TempFolder::Environment::standIn);
    const std::string path = (home.path() / "old.sqlite").string();
    // Builds a complete current library first. The returned handle is a temporary that is gone
    // when the statement ends, so the raw connection below can alter the tables without it.
    ASSERT_TRUE(Library::open(path).ok());
    // Roll the file back to what the first release wrote: v1 only.
    rawExec(path,
            "DELETE FROM schema_migrations WHERE identifier != 'v1';"
            "ALTER TABLE journal DROP COLUMN undoOf; ALTER TABLE journal DROP COLUMN fileNumber;"
            "ALTER TABLE file DROP COLUMN embeddingKind;"
            "INSERT INTO file (path, originalName, status, kind, category, details, summary, fileDate, addedDate, text,"
            " reasons, byteSize, confidence) VALUES ('/a/x.pdf', 'x.pdf', 'kept', 'document', 'documents', 'd', 's',"
            " '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', '', '[]', 10, 0.75)");
    // With just v1 recorded, opening has to apply the later migrations again, on a table that
    // already holds a row.
    auto library = Library::open(path);
    ASSERT_TRUE(library.ok()) << library.error().message;
    auto record = (*library)->fileAtPath("/a/x.pdf");
    ASSERT_TRUE(record.ok() && record->has_value()) << (record.ok() ? "" : record.error().message);
    // The row was inserted while this column did not exist, so the value can come only from the
    // default of the column the migration adds.
    EXPECT_EQ((*record)->embeddingKind, "text");
    EXPECT_DOUBLE_EQ((*record)->confidence, 0.75);
    EXPECT_EQ(
        rawColumn(path, "SELECT name FROM pragma_table_info('journal') WHERE name IN ('fileNumber', 'undoOf')").size(),
        2u);
}

// Three files that must be refused: bytes that are no database, another program's database with a
// table, and one without any. After each refusal the test also checks that opening left nothing
// behind.
TEST(LibraryDatabase, ForeignOrDamagedFileIsRefusedAndLeftAlone) {
    TempFolder home(TempFolder::Environment::standIn);
    const std::string garbage = (home.path() / "garbage.sqlite").string();
    {
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(8192, 'x');
    }
    auto opened = Library::open(garbage);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "L'archivio è danneggiato: file is not a database");
    std::ifstream in(garbage, std::ios::binary);
    // Compares the whole content, because an open that first replaced or initialised the file
    // would destroy what might still be recovered.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(8192, 'x'));

    const std::string foreign = (home.path() / "other.sqlite").string();
    rawExec(foreign, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');");
    auto refused = Library::open(foreign);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, Library::notALibrary);
    // No schema_migrations table beside notes: the refusal came before any migration.
    EXPECT_EQ(rawColumn(foreign, "SELECT name FROM sqlite_master"), std::vector<std::string>{"notes"});
    // Still SQLite's default mode. Switching to WAL would have changed the foreign file for good,
    // so the check for ownership must come before that switch.
    EXPECT_EQ(rawColumn(foreign, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});

    // Another program's database before its first table: only its user_version tells.
    const std::string empty = (home.path() / "empty-other.sqlite").string();
    // Setting user_version makes SQLite write a real database file without any table, so a check
    // that merely looked for foreign tables would take it for a new, empty library.
    rawExec(empty, "PRAGMA user_version = 7;");
    auto refusedEmpty = Library::open(empty);
    ASSERT_FALSE(refusedEmpty.ok());
    EXPECT_EQ(refusedEmpty.error().code, Library::notALibrary);
    EXPECT_TRUE(rawColumn(empty, "SELECT name FROM sqlite_master").empty());
}

TEST(LibraryDatabase, ErrorsReachTheUserInItalianWithSqlitesTextAfter) {
    TempFolder home(TempFolder::Environment::standIn);
    // Opening by path does not create missing parent folders; making the folder is left to
    // Library::standard.
    auto missing = Library::open((home.path() / "no" / "such" / "folder" / "library.sqlite").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Impossibile aprire l'archivio: unable to open database file");
}

TEST(LibraryDatabase, StandardFailsWhenFolderCannotBeMade) {
    TempFolder home(TempFolder::Environment::standIn);
    // Puts a plain file where the data folder belongs, so no folder can be created beneath it.
    // This fails for every user, whereas a permission bit would not stop root.
    std::filesystem::remove_all(home.dataHome());
    std::ofstream(home.dataHome()) << "a file where the folder should be";
    auto library = Library::standard();
    EXPECT_FALSE(library.ok());
}

// Would fail if both libraries opened the same shared in-memory database instead of one each.
TEST(LibraryDatabase, InMemoryLibrariesAreSeparate) {
    auto a = memoryLibrary();
    auto b = memoryLibrary();
    ASSERT_TRUE(a->upsert(sampleFile("/a/x.pdf")).ok());
    EXPECT_EQ(*a->countWithStatus(std::nullopt), 1);
    EXPECT_EQ(*b->countWithStatus(std::nullopt), 0);
    EXPECT_TRUE(a->isInMemory());
}

// Fills the optional fields with values that are easily lost in storage, then compares whole
// records, so a column forgotten in the write or in the read breaks the equality.
TEST(LibraryFiles, RoundTripKeepsEveryField) {
    auto library = memoryLibrary();
    // The project is saved first because projectID is a foreign key and must name an existing row.
    auto project = library->save(ProjectRecord{std::nullopt, "Casa", 0, std::nullopt});
    ASSERT_TRUE(project.ok());
    FileRecord r = sampleFile("/home/a/Documenti/Fattura Enel.pdf");
    r.source = "Enel Energia";
    r.docType = DocumentType::bankStatement;
    r.docDate = "2024-03";
    r.place = "Città di Castello";
    r.countryCode = "IT";
    // The odd 123 milliseconds show that dates are stored finer than whole seconds.
    r.captureDate = instant(1710000000) + std::chrono::milliseconds(123);
    r.text = "testo\0con NUL";
    // A trailing NUL shows that text is written and read by its length; handling it as a C string
    // would drop this byte.
    r.text.push_back('\0');
    r.proposedName = "2024-03_enel_fattura.pdf";
    r.proposedFolder = "Documenti/Fatture/2024";
    r.reasons = {"Documenti/Fatture", "regola"};
    r.projectID = project->id;
    r.embedding = FileRecord::encode(std::vector<float>{0.25f, -1.5f});
    // More than 32 bits can hold, so a size passed through an int would come back changed.
    r.byteSize = 123456789012;
    // 0.875 is 7/8 and exact in binary, as are the two floats of the embedding, so plain equality
    // is fair after the round trip.
    r.confidence = 0.875;
    r.embeddingKind = "image";
    auto stored = library->upsert(r);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    ASSERT_TRUE(stored->id);
    // The record had no id until it was stored. It takes over the assigned one so that the
    // comparisons below cover the id too.
    r.id = stored->id;
    EXPECT_EQ(*stored, r);
    EXPECT_EQ(**library->fileWithID(*r.id), r);
    EXPECT_EQ(**library->fileAtPath(r.path), r);
    // Paths are matched by exact case: "documenti" is not "Documenti". A row that is not found is
    // a successful read with an empty optional, not an error.
    EXPECT_FALSE(library->fileAtPath("/home/a/documenti/Fattura Enel.pdf")->has_value());
    EXPECT_FALSE(library->fileWithID(999)->has_value());
}

// A record without an id is matched to its row by path. A missing vector means "keep the stored
// one", so storing a file's details again does not throw away its embedding.
TEST(LibraryFiles, UpsertKeepsOnePathAndEarlierVector) {
    auto library = memoryLibrary();
    FileRecord withVector = sampleFile("/a/x.jpg");
    withVector.embedding = FileRecord::encode(std::vector<float>{1, 2, 3});
    withVector.embeddingKind = "image";
    const int64_t id = *library->upsert(withVector)->id;

    FileRecord again = sampleFile("/a/x.jpg");  // no id, no vector, new details
    again.details = "nuovi dettagli";
    auto stored = library->upsert(again);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->id, id);
    EXPECT_EQ(stored->embedding, withVector.embedding);
    // The kind describes the stored vector, so it is kept or replaced together with it and never
    // taken from a record that brings no vector.
    EXPECT_EQ(stored->embeddingKind, "image");
    EXPECT_EQ(*library->countWithStatus(std::nullopt), 1);
    EXPECT_EQ((*library->fileWithID(id))->details, "nuovi dettagli");

    again.embedding = FileRecord::encode(std::vector<float>{9});
    again.embeddingKind = "text";
    ASSERT_TRUE(library->upsert(again).ok());
    EXPECT_EQ((*library->fileWithID(id))->vector(), std::vector<float>{9});
    EXPECT_EQ((*library->fileWithID(id))->embeddingKind, "text");

    // A record that carries a known id but another row's path breaks the path's uniqueness.
    const int64_t other = *library->upsert(sampleFile("/a/y.jpg"))->id;
    FileRecord clash = sampleFile("/a/x.jpg");
    clash.id = other;
    auto failed = library->upsert(clash);
    ASSERT_FALSE(failed.ok());
    // SQLite's extended code, which tells a broken UNIQUE constraint from other constraint
    // failures.
    EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT_UNIQUE);
    // The failed upsert must leave the row as it was, still under its own path.
    EXPECT_EQ((*library->fileWithID(other))->path, "/a/y.jpg");
}

TEST(LibraryFiles, IdsAreNeverReused) {
    auto library = memoryLibrary();
    ASSERT_TRUE(library->upsert(sampleFile("/a/1")).ok());
    const int64_t second = *library->upsert(sampleFile("/a/2"))->id;
    ASSERT_TRUE(library->removeFile("/a/2").ok());
    // The removed row had the highest id. A plain SQLite rowid would be given out again as the
    // highest remaining plus one, here 2 once more, and old references would then point to a
    // different file.
    EXPECT_GT(*library->upsert(sampleFile("/a/3"))->id, second);
    // Removing a path that is not stored succeeds and changes nothing.
    EXPECT_TRUE(library->removeFile("/nowhere").ok());
}

TEST(LibraryFiles, FolderQueriesMatchWholeComponentsExactly) {
    auto library = memoryLibrary();
    // Neighbours chosen to catch loose matching: "_" and "%" are wildcards in LIKE and the
    // backslash is a common escape for them, one folder differs just by case, My_Docs2 merely
    // shares a prefix, and one row has the folder's own path.
    const std::vector<std::string> paths{
        "/Users/a/My_Docs/x.pdf", "/Users/a/My_Docs/sub/y.pdf", "/Users/a/MyXDocs/z.pdf", "/Users/a/My_Docs2/w.pdf",
        "/Users/a/My_Docs",       "/Users/a/my_docs/case.pdf",  "/b/per%cent/p.pdf",      "/b/perXcent/q.pdf",
        "/b/back\\slash/r.pdf",   "/b/backslash/s.pdf",         "/b/backXslash/t.pdf",
    };
    for (const auto& p : paths) ASSERT_TRUE(library->upsert(sampleFile(p)).ok()) << p;
    struct Case {
        std::string folder;
        std::vector<std::string> expected;
    };
    // For My_Docs exactly two paths qualify. MyXDocs would slip in through the wildcard, My_Docs2
    // through a prefix without its slash, and the row named like the folder itself is not under
    // it. A trailing slash makes no difference.
    const std::vector<Case> cases{
        {"/Users/a/My_Docs", {"/Users/a/My_Docs/sub/y.pdf", "/Users/a/My_Docs/x.pdf"}},
        {"/Users/a/My_Docs/", {"/Users/a/My_Docs/sub/y.pdf", "/Users/a/My_Docs/x.pdf"}},
        {"/Users/a/my_docs", {"/Users/a/my_docs/case.pdf"}},
        {"/b/per%cent", {"/b/per%cent/p.pdf"}},
        {"/b/back\\slash", {"/b/back\\slash/r.pdf"}},
        {"/Users/a/My", {}},
        {"/nowhere", {}},
    };
    for (const Case& c : cases) {
        auto dates = library->knownDatesUnder(c.folder);
        ASSERT_TRUE(dates.ok()) << dates.error().message;
        std::vector<std::string> found;
        for (const auto& [path, date] : *dates) {
            found.push_back(path);
            EXPECT_EQ(date, instant(1700000000));
        }
        // The query promises no order here, so the paths are sorted before comparing.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected) << c.folder;
        EXPECT_EQ(*library->countUnder(c.folder), static_cast<int64_t>(c.expected.size())) << c.folder;
    }
    // The root already ends in a slash. Adding another would look for "//" and find none of the 11
    // paths.
    EXPECT_EQ(*library->countUnder("/"), static_cast<int64_t>(paths.size()));
}

TEST(LibraryFiles, UpdatePathReplacesDestinationRow) {
    auto library = memoryLibrary();
    const int64_t a = *library->upsert(sampleFile("/a/A.pdf"))->id;
    ASSERT_TRUE(library->upsert(sampleFile("/a/B.pdf")).ok());
    // Moving a file onto itself must change nothing. Clearing the destination first, without
    // regard for this case, would delete the very row being moved.
    ASSERT_TRUE(library->updatePath("/a/A.pdf", "/a/A.pdf").ok());
    EXPECT_EQ(*library->countWithStatus(std::nullopt), 2);
    ASSERT_TRUE(library->updatePath("/a/A.pdf", "/a/B.pdf").ok());
    EXPECT_EQ(*library->countWithStatus(std::nullopt), 1);
    // The moved row survives with its id and the one that stood at the destination is gone, so
    // references to the moved file stay valid.
    EXPECT_EQ((*library->fileAtPath("/a/B.pdf"))->id, a);
    // The index follows the move.
    EXPECT_EQ(*library->keywordSearch({"B"}, 10), std::vector<int64_t>{});
    ASSERT_TRUE(library->updatePath("/a/B.pdf", "/a/nuovo-nome.pdf").ok());
    EXPECT_EQ(*library->keywordSearch({"nuovo"}, 10), std::vector<int64_t>{a});
}

TEST(LibraryFiles, StatusListsAndCounts) {
    auto library = memoryLibrary();
    for (int i = 0; i < 4; ++i) {
        FileRecord r = sampleFile("/a/" + std::to_string(i));
        // Each file gets a date 100 seconds earlier than the one before, so the order by addedDate
        // runs against the order of the ids.
        r.addedDate = instant(1700000000 - i * 100);
        r.status = i == 3 ? FileRecord::Status::kept : FileRecord::Status::proposed;
        ASSERT_TRUE(library->upsert(r).ok());
    }
    auto two = library->filesWithStatus(FileRecord::Status::proposed, 2);
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(two->size(), 2u);
    // Oldest added first: file 3 is the oldest but is kept, not proposed, so 2 and 1 come first
    // and the limit of two cuts off 0.
    EXPECT_EQ((*two)[0].path, "/a/2");
    EXPECT_EQ((*two)[1].path, "/a/1");
    EXPECT_EQ(*library->countWithStatus(FileRecord::Status::proposed), 3);
    EXPECT_EQ(*library->countWithStatus(FileRecord::Status::failed), 0);
    EXPECT_EQ(*library->countWithStatus(std::nullopt), 4);
    EXPECT_EQ(library->allFiles()->size(), 4u);
}

TEST(LibraryFiles, PagesAndReadsByIDCoverEveryRowOnce) {
    auto library = memoryLibrary();
    std::vector<int64_t> ids;
    for (int i = 0; i < 70; ++i) {
        FileRecord r = sampleFile("/a/" + std::to_string(i));
        r.embedding = FileRecord::encode(std::vector<float>{1.0f, float(i)});
        ids.push_back(*library->upsert(r)->id);
    }
    ASSERT_TRUE(library->removeFile("/a/5").ok());

    // Pages in id order, the last one short, together every row once.
    std::vector<int64_t> paged;
    // Each page starts after the last id of the page before, beginning below every possible id.
    // Unlike an offset, this is not upset by the gap the removed row leaves. The 69 rows arrive as
    // 32, 32 and 5.
    for (int64_t after = INT64_MIN;;) {
        auto page = library->filesAfterID(after, 32);
        ASSERT_TRUE(page.ok());
        for (const auto& r : *page) paged.push_back(*r.id);
        // A short page is the last one. It also guards the next line: a page that gets past this
        // check is full, so back() exists.
        if (page->size() < 32) break;
        after = *page->back().id;
    }
    std::vector<int64_t> expected = ids;
    expected.erase(expected.begin() + 5);
    EXPECT_EQ(paged, expected);

    // By id, in the order asked, past one statement's batch, without the deleted row or the
    // embedding, and with every other field as stored.
    struct Case {
        std::vector<int64_t> asked;
        std::vector<int64_t> found;
    };
    // Descending ids, so that rows returned in the table's own order would not match the order
    // asked.
    const std::vector<int64_t> reversed(expected.rbegin(), expected.rend());
    const Case cases[] = {
        {{}, {}},
        {{ids[3], ids[5], ids[1], 999999}, {ids[3], ids[1]}},
        {reversed, reversed},
    };
    for (const Case& c : cases) {
        auto rows = library->filesWithIDs(c.asked);
        ASSERT_TRUE(rows.ok());
        std::vector<int64_t> found;
        for (const auto& r : *rows) {
            found.push_back(*r.id);
            EXPECT_FALSE(r.embedding);
            FileRecord stored = **library->fileWithID(*r.id);
            // The embedding is left out of these reads on purpose; clearing it in the full record
            // lets one comparison cover the remaining fields.
            stored.embedding.reset();
            EXPECT_EQ(r, stored);
        }
        EXPECT_EQ(found, c.found) << c.asked.size();

        // As search rows: the same rows in the same order, each with its stored folding.
        auto searchRows = library->searchRowsWithIDs(c.asked);
        ASSERT_TRUE(searchRows.ok());
        found.clear();
        for (const auto& row : *searchRows) {
            found.push_back(*row.record.id);
            ASSERT_TRUE(row.folding.has_value());
            // The stored folding must equal one computed afresh from the complete row.
            EXPECT_EQ(row.folding->words, SearchFolding::of(**library->fileWithID(*row.record.id)).words);
        }
        EXPECT_EQ(found, c.found) << c.asked.size();
    }
    // The newest rows first.
    auto newest = library->newestSearchRows(3);
    ASSERT_TRUE(newest.ok());
    std::vector<int64_t> newestIDs;
    for (const auto& row : *newest) newestIDs.push_back(*row.record.id);
    // The three highest ids, highest first, which are the last three files stored.
    EXPECT_EQ(newestIDs, std::vector<int64_t>(reversed.begin(), reversed.begin() + 3));
}

TEST(LibraryFiles, UnreadableRowFailsTheWholeRead) {
    TempFolder home(TempFolder::Environment::standIn);
    const std::string path = (home.path() / "lib.sqlite").string();
    {
        auto library = Library::open(path);
        ASSERT_TRUE(library.ok());
        ASSERT_TRUE((*library)->upsert(sampleFile("/a/good")).ok());
        ASSERT_TRUE((*library)->upsert(sampleFile("/a/bad")).ok());
    }
    struct Case {
        const char* damage;
        const char* column;
    };
    // Each damage is valid SQL and leaves the file sound, but the value cannot be decoded: an
    // unknown status, a JSON object where a list belongs, and a word instead of a date.
    const Case cases[] = {
        {"UPDATE file SET status = 'archived' WHERE path = '/a/bad'", "status"},
        {"UPDATE file SET reasons = '{\"a\":1}' WHERE path = '/a/bad'", "reasons"},
        {"UPDATE file SET fileDate = 'ieri' WHERE path = '/a/bad'", "fileDate"},
    };
    for (const Case& c : cases) {
        rawExec(path, c.damage);
        auto library = Library::open(path);
        // Opening does not decode the rows, so the damage appears when they are read.
        ASSERT_TRUE(library.ok());
        auto all = (*library)->allFiles();
        // One bad row fails the whole list instead of being dropped from it silently, and the
        // error names the column.
        ASSERT_FALSE(all.ok()) << c.column;
        EXPECT_EQ(all.error().code, sql::undecodableRow);
        EXPECT_NE(all.error().message.find(c.column), std::string::npos) << all.error().message;
        EXPECT_TRUE((*library)->fileAtPath("/a/good").ok());
        // Puts all three columns right again, so that the next round fails by its own damage
        // alone.
        rawExec(path,
                "UPDATE file SET status = 'kept', reasons = '[]', fileDate = '2024-01-01 00:00:00.000' WHERE path = "
                "'/a/bad'");
    }
}

TEST(LibraryFiles, FullTextIndexFollowsRows) {
    auto library = memoryLibrary();
    FileRecord r = sampleFile("/a/scansione.pdf");
    r.place = "Città di Castello";
    r.details = "Fattura della luce";
    const int64_t id = *library->upsert(r)->id;
    EXPECT_EQ(*library->keywordSearch({"citta"}, 10), std::vector<int64_t>{id});
    // Matches "Fattura" in two ways at once: case is ignored, and a word also matches as the
    // beginning of a longer one.
    EXPECT_EQ(*library->keywordSearch({"FATT"}, 10), std::vector<int64_t>{id});
    r.id = id;
    r.status = FileRecord::Status::kept;
    // An update must take the old words out of the index and put the new ones in. Exactly one hit
    // afterwards shows that the row was not indexed twice.
    ASSERT_TRUE(library->upsert(r).ok());
    EXPECT_EQ(*library->keywordSearch({"luce"}, 10), std::vector<int64_t>{id});
    ASSERT_TRUE(library->removeFile(r.path).ok());
    EXPECT_TRUE(library->keywordSearch({"luce"}, 10)->empty());
}

TEST(LibraryFiles, KeywordSearchRanksAndNeverFailsOnOddWords) {
    auto library = memoryLibrary();
    FileRecord inDetails = sampleFile("/a/1.pdf");
    inDetails.details = "fattura telefono";
    FileRecord inText = sampleFile("/a/2.pdf");
    inText.text = "una fattura citata nel testo lungo lungo lungo";
    FileRecord other = sampleFile("/a/3.pdf");
    other.details = "Fatture varie";
    // The weaker match is stored first and has the lower id, so the expected order b, a cannot
    // come from the ids.
    const int64_t a = *library->upsert(inText)->id;
    const int64_t b = *library->upsert(inDetails)->id;
    const int64_t c = *library->upsert(other)->id;
    EXPECT_EQ(Library::matchText({"fattura", "aprile"}), R"("fattura"* OR "aprile"*)");
    // Single letters and words with nothing left but quotes are dropped. With no word remaining
    // the match text is empty.
    EXPECT_EQ(Library::matchText({"a", "\"\"", "\"x\""}), "");
    // The third file is absent: "Fatture" does not begin with "fattura". The shorter "fa" below
    // finds all three.
    EXPECT_EQ(*library->keywordSearch({"fattura"}, 10), (std::vector<int64_t>{b, a}));
    auto fa = *library->keywordSearch({"fa"}, 10);
    std::sort(fa.begin(), fa.end());
    EXPECT_EQ(fa, (std::vector<int64_t>{a, b, c}));
    // The limit applies after ranking; otherwise the file stored first would come back instead of
    // the best one.
    EXPECT_EQ(*library->keywordSearch({"fattura"}, 1), (std::vector<int64_t>{b}));
    // FTS5 operators, column filters, brackets, quotes, a NUL, bytes that are not UTF-8, other
    // scripts and a very long word. Left unquoted, many of these would be syntax errors or change
    // the meaning of the query.
    const std::vector<std::string> odd{"AND",
                                       "OR",
                                       "NOT",
                                       "NEAR",
                                       "NEAR(a b)",
                                       "*",
                                       "^fattura",
                                       "details:fattura",
                                       "a:b",
                                       "(",
                                       ")",
                                       "{a b}:x",
                                       std::string("nul\0byte", 8),
                                       "\xff\xfe",
                                       "😀😀",
                                       "فاتورة",
                                       std::string(10000, 'x'),
                                       "-",
                                       "+",
                                       "''",
                                       "\\"};
    for (const auto& word : odd) {
        // The ordinary word beside it keeps the query from being empty, so it really reaches the
        // index even if the odd word is dropped.
        auto result = library->keywordSearch({word, "fattura"}, 10);
        EXPECT_TRUE(result.ok()) << word << ": " << (result.ok() ? "" : result.error().message);
    }
}

TEST(LibraryFiles, CommonWordRanksOnlyTheNewestCandidatesByDate) {
    // Stored newest first, as the light indexer stores a home folder: the highest ids are the
    // oldest files, and the oldest 50 would rank best if they were ranked at all.
    auto library = memoryLibrary();
    std::vector<FileRecord> records;
    const int64_t total = Library::keywordCandidateCap + 50;
    for (int64_t i = 0; i < total; ++i) {
        FileRecord r = sampleFile("/a/" + std::to_string(i));
        // Ids start at 1, so the records up to the cap get ids 1 to the cap. The 50 oldest lie
        // just above it and repeat the word three times to rank higher.
        r.details = i < Library::keywordCandidateCap ? "documento comune" : "documento documento documento";
        r.fileDate = instant(2'000'000'000 - i * 3600);
        if (i % 2) r.captureDate = r.fileDate;  // a photo's date is its capture date
        records.push_back(r);
    }
    ASSERT_TRUE(library->upsertAll(records).ok());
    auto ids = library->keywordSearch({"documento"}, 5000);
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(ids->size(), 5000u);
    // No id above the cap: the 50 strongest matches were left out by date before any ranking took
    // place.
    EXPECT_LE(*std::max_element(ids->begin(), ids->end()), Library::keywordCandidateCap);

    // The caller's dates decide when given: here the first 50 stored are called the oldest.
    auto byCaller = library->keywordSearch({"documento"}, 5000, [](int64_t id) -> std::optional<int64_t> {
        // No date counts as oldest. For the other files the id serves as the date, so higher ids
        // are newer, the reverse of the dates stored in the rows.
        return id <= 50 ? std::nullopt : std::optional<int64_t>(id);
    });
    ASSERT_TRUE(byCaller.ok());
    EXPECT_EQ(byCaller->size(), 5000u);
    EXPECT_GT(*std::min_element(byCaller->begin(), byCaller->end()), 50);
    EXPECT_GT(byCaller->front(), Library::keywordCandidateCap);  // the strongest matches among those ranked
}

TEST(LibraryFiles, CommonWordRanksTheNewestEvenWhenTheyLieFarApart) {
    // Every third file is new: the newest are ranked wherever their ids lie, once each.
    auto library = memoryLibrary();
    std::vector<FileRecord> records;
    const int64_t total = 3 * Library::keywordCandidateCap + 60;
    for (int64_t i = 0; i < total; ++i) {
        FileRecord r = sampleFile("/a/" + std::to_string(i));
        r.details = "documento";
        records.push_back(r);
    }
    ASSERT_TRUE(library->upsertAll(records).ok());
    auto ids = library->keywordSearch({"documento"}, 5000, [](int64_t id) -> std::optional<int64_t> {
        // Dates the multiples of three by their id and gives the rest none, so the newest files
        // are spread over the whole range and cannot be picked as one stretch of ids.
        return id % 3 == 0 ? std::optional<int64_t>(id) : std::nullopt;
    });
    ASSERT_TRUE(ids.ok());
    ASSERT_EQ(ids->size(), 5000u);
    // The set would hold fewer than 5,000 ids if any file had been returned twice.
    std::set<int64_t> distinct(ids->begin(), ids->end());
    EXPECT_EQ(distinct.size(), 5000u);
    // total is itself a multiple of three and the newest id. Counting 5,000 multiples down from it
    // ends 4,999 steps of three lower, at total - 14,997.
    EXPECT_EQ(*distinct.begin(), total - 3 * 4999);  // the newest 5,000 multiples of three
    for (int64_t id : *ids) ASSERT_EQ(id % 3, 0) << id;
}

TEST(LibraryFiles, CommonWordInTensOfThousandsRanksTheEndOfTheIdsHoldingTheNewest) {
    // Too many matches to date them all: stored newest first, the lowest ids are ranked.
    auto library = memoryLibrary();
    std::vector<FileRecord> records;
    const int64_t total = 5 * Library::keywordCandidateCap;
    for (int64_t i = 0; i < total; ++i) {
        FileRecord r = sampleFile("/a/" + std::to_string(i));
        r.details = "documento";
        r.fileDate = instant(2'000'000'000 - i * 60);
        records.push_back(r);
    }
    ASSERT_TRUE(library->upsertAll(records).ok());
    // Once with the dates stored in the rows and once with dates from the caller. Negating the id
    // makes low ids the newest, so both point to the same end.
    for (const Library::RecordDates& dates :
         {Library::RecordDates{}, Library::RecordDates{[](int64_t id) { return std::optional<int64_t>(-id); }}}) {
        auto ids = library->keywordSearch({"documento"}, 5000, dates);
        ASSERT_TRUE(ids.ok());
        ASSERT_EQ(ids->size(), 5000u);
        // The newest files have the ids 1 up to the cap. Ranking the other end of the range would
        // return ids far above it.
        EXPECT_EQ(*std::max_element(ids->begin(), ids->end()), Library::keywordCandidateCap);
    }
}

TEST(LibraryProjectsAndRules, ProjectsSaveSortAndDetachFiles) {
    auto library = memoryLibrary();
    auto zeta = library->save(ProjectRecord{std::nullopt, "zeta", 0, std::nullopt});
    auto alfa = library->save(ProjectRecord{std::nullopt, "alfa", 1, "/a"});
    auto big = library->save(ProjectRecord{std::nullopt, "Zeta", 2, std::nullopt});
    ASSERT_TRUE(zeta.ok() && alfa.ok() && big.ok());
    std::vector<std::string> names;
    const auto projects = library->projects();
    ASSERT_TRUE(projects.ok());
    for (const auto& p : *projects) names.push_back(p.name);
    // Sorted by bytes, where capitals come before small letters: "Zeta", "alfa", "zeta".
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alfa", "zeta"}));

    ProjectRecord renamed = *alfa;
    renamed.name = "beta";
    // A record with a known id updates that row. An id not in the table, such as 77 below, is
    // inserted under that very number.
    EXPECT_EQ(library->save(renamed)->id, alfa->id);
    ProjectRecord gone{77, "ritorno", 3, std::nullopt};
    EXPECT_EQ(library->save(gone)->id, 77);

    FileRecord older = sampleFile("/a/old");
    older.fileDate = instant(1000);
    const int64_t f1 = *library->upsert(older)->id;
    const int64_t f2 = *library->upsert(sampleFile("/a/new"))->id;
    ASSERT_TRUE(library->setProject(f1, alfa->id).ok());
    ASSERT_TRUE(library->setProject(f2, alfa->id).ok());
    auto members = library->filesInProject(*alfa->id);
    ASSERT_EQ(members->size(), 2u);
    // Newest file first: f1 was stored earlier and is dated near the start of the epoch, so f2
    // leads.
    EXPECT_EQ((*members)[0].id, f2);
    auto bad = library->setProject(f1, 12345);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);
    // The refused change left the earlier project in place.
    EXPECT_EQ((*library->fileWithID(f1))->projectID, alfa->id);
    ASSERT_TRUE(library->setProject(f2, std::nullopt).ok());
    EXPECT_FALSE((*library->fileWithID(f2))->projectID);
    // Deletes the row directly, under the name it was given above. Detaching the files is thus
    // left to the foreign key, which clears projectID and keeps the files.
    ASSERT_TRUE(
        library->write([&](sql::Database& db) { return db.execute("DELETE FROM project WHERE name = 'beta'"); }).ok());
    EXPECT_FALSE((*library->fileWithID(f1))->projectID);
    EXPECT_EQ(*library->countWithStatus(std::nullopt), 2);
}

TEST(LibraryProjectsAndRules, RulesRoundTripAndDelete) {
    auto library = memoryLibrary();
    RuleRecord rule{std::nullopt, RuleRecord::Kind::destination, FileCategory::invoices,
                    std::nullopt, "Documenti/Fatture/{anno}",    std::nullopt,
                    true};
    auto saved = library->save(rule);
    ASSERT_TRUE(saved.ok());
    // The counterpart of the first rule: it fills the fields that one leaves empty and is
    // disabled, so between them both states of these columns are stored.
    RuleRecord cleanup{
        std::nullopt, RuleRecord::Kind::cleanup, std::nullopt, DocumentType::idDocument, std::nullopt, 30, false};
    ASSERT_TRUE(library->save(cleanup).ok());
    auto rules = library->rules();
    ASSERT_EQ(rules->size(), 2u);
    rule.id = saved->id;
    EXPECT_EQ((*rules)[0], rule);
    // Deleting a rule that was never saved, or the same one twice, succeeds without touching
    // others; the cleanup rule is the one left at the end.
    EXPECT_TRUE(library->deleteRule(RuleRecord{}).ok());
    EXPECT_TRUE(library->deleteRule(rule).ok());
    EXPECT_TRUE(library->deleteRule(rule).ok());
    EXPECT_EQ(library->rules()->size(), 1u);
}

}  // namespace

namespace {

// A library file with `count` records of a few kilobytes of text each, closed (its log folded
// into the file).
void makeLibraryFile(const std::string& path, int count) {
    auto library = Library::open(path);
    ASSERT_TRUE(library.ok()) << library.error().message;
    std::vector<FileRecord> records;
    for (int i = 0; i < count; ++i) {
        FileRecord r = sampleFile("/docs/fattura-" + std::to_string(i) + ".pdf");
        // About 3 KB a record, so 400 of them fill well over the hundred pages that the damage
        // test needs.
        r.text = "bolletta enel " + std::string(3000, char('a' + i % 26));
        records.push_back(r);
    }
    ASSERT_TRUE((*library)->upsertAll(records).ok());
}

}  // namespace

TEST(LibraryDatabase, DamagedFileIsReportedAsDamagedAndLeftAlone) {
    TempFolder home(TempFolder::Environment::standIn);
    const std::string path = (home.path() / "library.sqlite").string();
    makeLibraryFile(path, 400);
    // SQLite's default page size. The offset below depends on it to overwrite whole pages.
    const size_t pageSize = 4096;
    const size_t pages = std::filesystem::file_size(path) / pageSize;
    ASSERT_GT(pages, 100u);
    {
        // Eight pages in the middle overwritten, as a failing disk would leave them.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Dividing before multiplying keeps the offset on a page boundary: 301 pages would give
        // 150 * 4096 = 614,400. The start of the file stays intact, so it still looks like a
        // database.
        file.seekp(std::streamoff(pages / 2 * pageSize));
        const std::string garbage(8 * pageSize, '\x5a');
        file.write(garbage.data(), std::streamsize(garbage.size()));
    }
    // Taken after the damage, to show later that opening neither repaired nor altered anything.
    const std::string before = qxtest::readFile(path);

    auto opened = Library::open(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, Library::damaged) << opened.error().message;
    // rfind from position 0 tests for a prefix. What follows is SQLite's own finding, whose
    // wording is not fixed here.
    EXPECT_EQ(opened.error().message.rfind("L'archivio è danneggiato: ", 0), 0u) << opened.error().message;
    // The person reads the sentence; SQLite's finding is for the log.
    EXPECT_EQ(sql::sentenceOnly(opened.error()), "L'archivio è danneggiato");
    EXPECT_EQ(qxtest::readFile(path), before);
}

TEST(LibraryDatabase, SqliteTextIsLeftOutOfTheSentence) {
    EXPECT_EQ(sql::sentenceOnly(Error("Il disco è pieno: database or disk is full", 13)), "Il disco è pieno");
    EXPECT_EQ(sql::sentenceOnly(Error("Impossibile aprire l'archivio: unable to open database file", 14)),
              "Impossibile aprire l'archivio");
    // This message has the same form, a sentence, a colon and a tail, but is kept whole. The colon
    // alone therefore does not decide; the error's code counts as well, and here the tail tells
    // the person which file is meant.
    EXPECT_EQ(sql::sentenceOnly(Error("Il file non c'è più: /a/b.pdf", 1701)), "Il file non c'è più: /a/b.pdf");
}

TEST(LibraryDatabase, LibraryOnAReadOnlyDiskOpensForReading) {
    TempFolder home(TempFolder::Environment::standIn);
    const std::filesystem::path folder = home.path() / "disk";
    // A folder of its own, so that it can be made read-only while the rest of the temporary home
    // stays writable.
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "library.sqlite").string();
    // The library must be written and closed beforehand. A WAL database normally needs its side
    // files next to it, and those cannot be created once the folder is read-only.
    makeLibraryFile(path, 20);

    // The steps run where the folder is a read-only disk (see ReadOnlyFolder.h).
    const int failed = qxtest::runWithFolderReadOnly(folder, path, [&] {
        auto library = Library::open(path);
        // The steps run in a separate process, so they report by number instead of through gtest
        // assertions. Each failure has its own number, and the text of an open error goes to
        // stderr.
        if (!library.ok()) {
            std::fprintf(stderr, "open: %s\n", library.error().message.c_str());
            return 1;
        }
        if (!(*library)->isReadOnly()) return 2;
        auto found = (*library)->fileAtPath("/docs/fattura-3.pdf");
        if (!found.ok() || !found->has_value()) return 3;
        auto hits = (*library)->keywordSearch({"bolletta"}, 100);
        if (!hits.ok() || hits->size() != 20) return 4;
        auto count = (*library)->countWithStatus(std::nullopt);
        if (!count.ok() || *count != 20) return 5;
        // Step 6 fails if the write succeeds: a library open for reading has to refuse it with an
        // error.
        if ((*library)->upsert(sampleFile("/docs/new.pdf")).ok()) return 6;
        return 0;
    });
    // Checked before the result is judged, because a system that cannot provide the read-only view
    // would otherwise count as a failed step.
    if (failed == qxtest::noReadOnlyView) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(failed, 0) << "step that failed in the read-only process";
}
