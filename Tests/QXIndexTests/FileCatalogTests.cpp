/*
 * Runs the file catalog against real temporary folders: refresh() scans roots into rows, the note
 * calls apply single changes, and find() answers queries built from nested Match conditions. The
 * fixture opens a catalog for each test and reduces results to paths or file names for comparison.
 * Later tests cover interruption, a damaged database and the pool of reader connections. The last
 * test reads desktop entries directly, without a catalog.
 */
#include "QXIndex/DesktopEntry.h"
#include "QXIndex/FileCatalog.h"
#include "SampleRecords.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <sys/stat.h>

using qx::FileCatalog;
namespace fs = std::filesystem;

namespace {

class FileCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = FileCatalog::open(FileCatalog::standardPath());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use catalog
        // without a null check.
        ASSERT_TRUE(opened) << opened.error().message;
        catalog = *opened;
    }

    // Returns the absolute path as text, the form in which the catalog reports entries. A modified
    // time of 0 leaves the file with the time it got when written.
    std::string write(const std::string& relative, double modified = 0) {
        fs::path file = home.write(relative);
        if (modified > 0) qxtest::setModified(file, modified);
        return file.string();
    }
    std::string at(const std::string& relative) const { return (home.path() / relative).string(); }

    // Keeps the order of the results, so ordering tests compare its vector directly. A failed
    // query is recorded as a test failure and then gives an empty list.
    std::vector<std::string> paths(const FileCatalog::Query& query) {
        auto found = catalog->find(query);
        EXPECT_TRUE(found) << found.error().message;
        std::vector<std::string> out;
        if (found)
            for (const auto& entry : *found) out.push_back(entry.path);
        return out;
    }
    // Compares by the last path component, not by the entry's own name, so an application appears
    // here as "editor.desktop". The set drops order and merges equal file names from different
    // folders.
    std::set<std::string> names(FileCatalog::Match match, std::vector<std::string> scopes = {}) {
        FileCatalog::Query query;
        query.match = std::move(match);
        query.scopes = std::move(scopes);
        std::set<std::string> out;
        for (const auto& path : paths(query)) out.insert(fs::path(path).filename().string());
        return out;
    }

    // Declared before catalog so that it is destroyed after it: the catalog is released while the
    // folder still exists.
    qxtest::TempFolder home{qxtest::TempFolder::Environment::standIn};
    std::shared_ptr<FileCatalog> catalog;
};

using Match = FileCatalog::Match;

TEST_F(FileCatalogTest, RefreshRecordsWhatANameSearchCanShow) {
    write("docs/Fattura Città.pdf");
    write("docs/sub/nota.txt");
    write("docs/.nascosto.pdf");
    write("docs/.cartella/dentro.pdf");
    write("docs/node_modules/pkg.pdf");
    write("docs/scarico.pdf.part");
    fs::create_symlink(at("docs/sub"), at("docs/link"));
    write("apps/editor.desktop");
    // write() has already created the apps folder, which an ofstream would not do. Each temporary
    // stream closes at the end of its statement, so the text is on disk before the refresh.
    std::ofstream(at("apps/editor.desktop")) << "[Desktop Entry]\nName=Editor di Testo\nExec=editor %F\n";
    std::ofstream(at("apps/hidden.desktop")) << "[Desktop Entry]\nName=Nascosta\nNoDisplay=true\n";

    auto seen = catalog->refresh({at("docs")}, {at("apps")});
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(*seen, 4);  // two files, one folder, one application
    // A conjunction with no conditions holds for every row, so this lists the whole catalog. Left
    // out are dot names and what lies below them, node_modules, the ".part" download, the symbolic
    // link and the NoDisplay launcher.
    EXPECT_EQ(names(Match::all({})), (std::set<std::string>{"Fattura Città.pdf", "sub", "nota.txt", "editor.desktop"}));

    // Case and accents are ignored both ways; short words are matched too.
    EXPECT_EQ(names(Match::nameContains("CITTA")), std::set<std::string>{"Fattura Città.pdf"});
    EXPECT_EQ(names(Match::nameContains("città")), std::set<std::string>{"Fattura Città.pdf"});
    EXPECT_EQ(names(Match::nameContains("ta")), (std::set<std::string>{"Fattura Città.pdf", "nota.txt"}));
    FileCatalog::Query apps;
    // "testo" occurs only in the launcher's Name line, not in "editor.desktop", so a hit shows
    // that the search covers the displayed name.
    apps.match = Match::nameContains("testo");
    apps.kind = FileCatalog::EntryKind::application;
    auto found = catalog->find(apps);
    ASSERT_TRUE(found && found->size() == 1);
    EXPECT_EQ((*found)[0].name, "Editor di Testo");
    EXPECT_EQ((*found)[0].contentType, "application/x-desktop");
}

TEST_F(FileCatalogTest, QueriesCombineConditionsWithinScopesNewestFirst) {
    std::string a = write("docs/fattura-enel.pdf", 1000);
    std::string b = write("docs/fattura-google.png", 3000);
    std::string c = write("docs/enel-bolletta.txt", 2000);
    std::string d = write("docs2/fattura-altro.pdf", 4000);
    ASSERT_TRUE(catalog->refresh({at("docs"), at("docs2")}, {}));

    FileCatalog::Query query;
    query.match = Match::nameContains("fattura");
    query.scopes = {at("docs")};  // "docs2" shares the prefix but is not below "docs"
    EXPECT_EQ(paths(query), (std::vector<std::string>{b, a}));
    // The limit applies after sorting: of the two matches, at times 3000 and 1000, the newer one
    // remains.
    query.limit = 1;
    EXPECT_EQ(paths(query), (std::vector<std::string>{b}));

    query.limit = 10;
    query.scopes = {};
    // Reads as enel and (PDF or this exact path). The first file passes as a PDF, the text file
    // passes by its path, and the PNG fails on "enel". The text file comes first because 2000 is
    // newer than 1000.
    query.match =
        Match::all({Match::nameContains("enel"), Match::any({Match::typeIs("application/pdf"), Match::pathIn({c})})});
    EXPECT_EQ(paths(query), (std::vector<std::string>{c, a}));
    query.match = Match::typePrefix("image/");
    EXPECT_EQ(paths(query), (std::vector<std::string>{b}));
    // A disjunction with no conditions holds for no row, the opposite of an empty all().
    query.match = Match::any({});
    EXPECT_TRUE(paths(query).empty());
    (void)d;
}

TEST_F(FileCatalogTest, SearchTextsAreNeverReadAsQuerySyntax) {
    write("docs/50% sconto_\"vero\".pdf");
    write("docs/normale.pdf");
    ASSERT_TRUE(catalog->refresh({at("docs")}, {}));
    // "%" and "_" are wildcards in SQL LIKE, and quotes, "*" and NEAR have meaning in full-text
    // queries. Read as syntax, some of these would match every name, so "normale.pdf" serves as
    // the witness: it contains none of them. Hits on the other file are allowed.
    for (std::string hostile : {"%", "_", "\"", "' OR 1=1 --", "50%", "NEAR(a b)", "sconto_\"", "*"}) {
        auto found = names(Match::nameContains(hostile));
        for (const auto& name : found) EXPECT_NE(name, "normale.pdf") << hostile;
    }
    EXPECT_EQ(names(Match::nameContains("sconto_\"vero")), std::set<std::string>{"50% sconto_\"vero\".pdf"});
    EXPECT_EQ(names(Match::pathIn({"x' OR '1'='1"})), std::set<std::string>{});
}

TEST_F(FileCatalogTest, RescanDropsWhatIsGoneButKeepsWhatCouldNotBeRead) {
    std::string kept = write("usb/foto.jpg");
    std::string gone = write("docs/vecchio.pdf");
    write("docs/resta.pdf");
    write("other/fuori.pdf");
    ASSERT_TRUE(catalog->refresh({at("usb"), at("docs"), at("other")}, {}));
    ASSERT_EQ(*catalog->count(), 4);

    // The renamed root can no longer be read, which must not be taken for an empty folder. "docs"
    // is readable, so its deleted file loses its row, and "other" is not passed this time, so its
    // row goes too.
    fs::rename(at("usb"), at("usb-unplugged"));  // the disk goes away
    fs::remove(gone);
    ASSERT_TRUE(catalog->refresh({at("usb"), at("docs")}, {}));
    EXPECT_EQ(names(Match::all({})), (std::set<std::string>{"foto.jpg", "resta.pdf"}))
        << "rows of a missing root stay; rows outside every root go";
}

TEST_F(FileCatalogTest, WatcherNotesKeepTheCatalogCurrent) {
    write("docs/a.pdf");
    ASSERT_TRUE(catalog->refresh({at("docs")}, {}));
    std::string added = write("docs/nuovo/b.pdf");
    // The new folder gets a row of its own, and the file inside it is noted separately. A path
    // outside the roots still returns success; it simply adds nothing.
    ASSERT_TRUE(catalog->noteChanged(at("docs/nuovo")));
    ASSERT_TRUE(catalog->noteChanged(added));
    ASSERT_TRUE(catalog->noteChanged(write("elsewhere/c.pdf")));  // outside the roots: ignored
    EXPECT_EQ(names(Match::all({})), (std::set<std::string>{"a.pdf", "nuovo", "b.pdf"}));

    // Nothing is deleted on disk here: the call alone must remove the folder's row and that of
    // "b.pdf" below it.
    ASSERT_TRUE(catalog->noteRemoved(at("docs/nuovo")));
    EXPECT_EQ(names(Match::all({})), std::set<std::string>{"a.pdf"}) << "a folder takes its rows with it";
    fs::remove(at("docs/a.pdf"));
    ASSERT_TRUE(catalog->noteChanged(at("docs/a.pdf")));
    EXPECT_TRUE(names(Match::all({})).empty()) << "a change to a vanished file removes it";
}

TEST_F(FileCatalogTest, DeadlineEndsAQueryWithWhatItHas) {
    write("docs/a.pdf");
    ASSERT_TRUE(catalog->refresh({at("docs")}, {}));
    FileCatalog::Query query;
    query.match = Match::all({});
    // Already past when the query starts. The contents of the result are not checked, since how
    // many rows arrive before the stop is not fixed.
    query.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    auto found = catalog->find(query);
    ASSERT_TRUE(found) << "an interrupted query is not an error";
    // Lifts the time limit so that the callback alone ends the next query; returning true asks it
    // to stop.
    query.deadline = std::chrono::steady_clock::time_point::max();
    query.cancelled = [] { return true; };
    EXPECT_TRUE(catalog->find(query));
}

TEST_F(FileCatalogTest, DamagedCatalogIsRebuilt) {
    // The fixture holds the only reference, so this closes the catalog before its file is
    // overwritten. The write-ahead log and shared-memory files go as well, so that no leftover
    // pages can be combined with the new bytes.
    catalog.reset();
    std::string path = FileCatalog::standardPath();
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    std::ofstream(path, std::ios::trunc) << "this is not a database, just some bytes long enough";
    auto reopened = FileCatalog::open(path);
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(*(*reopened)->count(), 0);
}

TEST_F(FileCatalogTest, ReleasedReadersAreClosedAndFindsAnswerAsBefore) {
    std::vector<FileCatalog::Entry> entries;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "fattura " + std::to_string(i) + ".pdf";
        // Rows go in directly, with no files behind them. Times one second apart give each row a
        // distinct place in the newest-first order, so repeated finds can be compared exactly.
        entries.push_back({"/catalogo/c" + std::to_string(i % 30) + "/" + name, name, FileCatalog::EntryKind::file,
                           "application/pdf", 100, qx::Instant(std::chrono::seconds(1'600'000'000 + i))});
    }
    ASSERT_TRUE(catalog->insert(entries));
    FileCatalog::Query query;
    // Matches the numbers that begin with 1: 1 + 10 + 100 + 1000 = 1111 names. The query sets no
    // limit of its own, and the default stops it at 100.
    query.match = Match::nameContains("fattura 1");
    query.scopes = {"/catalogo"};
    const auto expected = paths(query);
    ASSERT_EQ(expected.size(), 100u);

    // Three finds at once (each waits inside its query until all three run), then a release
    // while a fourth find is running.
    std::atomic<int> running = 0;
    std::vector<std::thread> finds;
    for (int i = 0; i < 3; ++i) {
        finds.emplace_back([&] {
            FileCatalog::Query held = query;
            bool arrived = false;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            held.cancelled = [&] {
                // The first call counts this find once, then waits for the other two, so all three
                // hold a connection at the same moment. Without that overlap one connection could
                // serve them in turn and the count of 3 below would not be certain. The
                // five-second bound ends the wait if a find fails to start.
                if (!std::exchange(arrived, true)) ++running;
                while (running < 3 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
                return false;
            };
            EXPECT_EQ(paths(held), expected);
        });
    }
    for (auto& find : finds) find.join();
    const auto busy = catalog->idleReaders();
    EXPECT_EQ(busy.connections, 3u);
    EXPECT_GT(busy.cacheBytes, 0);

    FileCatalog::Query releasing = query;
    // Releases from inside the running query, once, when its own connection is in use and the
    // other two are idle. Those two close, and the third returns to the pool afterwards, which
    // gives the 1 below.
    releasing.cancelled = [&, released = false]() mutable {
        if (!std::exchange(released, true)) catalog->releaseIdleReaders();
        return false;
    };
    EXPECT_EQ(paths(releasing), expected) << "a running find is left alone";
    EXPECT_EQ(catalog->idleReaders().connections, 1u) << "the one that was running comes back";

    catalog->releaseIdleReaders();
    const auto released = catalog->idleReaders();
    EXPECT_EQ(released.connections, 0u);
    EXPECT_EQ(released.cacheBytes, 0);
    // With the pool empty, this find has to open a new connection, which then stays idle for the
    // next one.
    EXPECT_EQ(paths(query), expected);
    EXPECT_EQ(catalog->idleReaders().connections, 1u);
}

TEST(DesktopEntryReading, ReadsLaunchersAndNeverBlocksOrSwallowsAHugeFile) {
    qxtest::TempFolder folder;
    // The CRLF line ends must not leave a carriage return in the name. NoDisplay sets hidden, but
    // the entry is still returned; leaving it out is up to the caller.
    const fs::path plain = folder.write("editor.desktop", "[Desktop Entry]\r\nName=Editor\r\nNoDisplay=true\r\n");
    // The name is followed by 4 << 20 = 4194304 bytes with no line break, so reading by whole
    // lines would take in all of them.
    const fs::path huge = folder.write("huge.desktop", "[Desktop Entry]\nName=Grande\n" + std::string(4 << 20, 'x'));
    const fs::path fifo = folder.path() / "pipe.desktop";
    // An ordinary blocking open of a FIFO for reading waits until a writer appears, which here
    // would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    auto editor = qx::readDesktopEntry(plain.string());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->name, "Editor");
    EXPECT_TRUE(editor->hidden);
    auto grande = qx::readDesktopEntry(huge.string());
    ASSERT_TRUE(grande) << "the name comes before the bound";
    EXPECT_EQ(grande->name, "Grande");
    EXPECT_FALSE(qx::readDesktopEntry(fifo.string())) << "a FIFO with no writer is skipped, not waited on";
}

}  // namespace
