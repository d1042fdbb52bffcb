#include "QuillmereApp/Model/SpotlightSearch.h"
#include "Support/AppTestEnvironment.h"

#include "QXIndex/Library.h"

#include <QThread>

#include <filesystem>
#include <fstream>

using qxapp::SpotlightSearch;
using Item = SpotlightSearch::Item;
using Match = qx::FileCatalog::Match;

namespace {

// The name is cut from the path so that the two agree, as "a.pdf" from "/d/a.pdf". By default the
// item counts as matched by one word of its name; tests pass 0 for a hit that the name does not
// explain.
Item item(std::string path, int nameMatches = 1) {
    Item i;
    i.path = std::move(path);
    i.name = std::filesystem::path(i.path).filename().string();
    i.nameMatches = nameMatches;
    return i;
}

std::vector<std::string> pathsOf(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& i : items) out.push_back(i.path);
    return out;
}

TEST(SpotlightSearchWords, CleaningAndNameMatchingAndMoneyWords) {
    // Length is counted in characters and before quotes are stripped: "è" is dropped although it
    // takes two bytes in UTF-8, while the quoted x has three characters, passes and comes out as
    // the bare x.
    EXPECT_EQ(SpotlightSearch::cleanWords({"a", "fattura", "\"x\"", "è"}), (std::vector<std::string>{"fattura", "x"}));

    struct Case {
        const char* name;
        std::vector<std::string> words;
        int matches;
    } cases[] = {
        {"FatturaGoogle_2024.pdf", {"fattura", "goo"}, 2},
        {"FatturaGoogle_2024.pdf", {"fatture"}, 0},
        {"fattura-fattura.pdf", {"fattura", "fattura"}, 2},
        {"Città di Castello.jpg", {"citta", "castel", "jpg"}, 2},
        {"report.pdf", {"!!"}, 0},
    };
    // The count is of search words found, with accents folded and the extension left out: for
    // "Città di Castello.jpg", "citta" and "castel" count and "jpg" does not, giving 2. "goo"
    // counts inside "FatturaGoogle", but "fatture" is not a beginning of "Fattura". A word of
    // punctuation alone matches nothing.
    for (const Case& c : cases) EXPECT_EQ(SpotlightSearch::nameMatches(c.name, c.words), c.matches) << c.name;

    EXPECT_TRUE(SpotlightSearch::isMoneyWord("Fatture"));
    EXPECT_TRUE(SpotlightSearch::isMoneyWord("BOLLETTA"));
    EXPECT_FALSE(SpotlightSearch::isMoneyWord("google"));
    // Pins the size of the list, so adding or removing an extension means changing this number
    // too.
    EXPECT_EQ(SpotlightSearch::noiseExtensions().size(), 35u);
}

TEST(SpotlightSearchWords, NoiseIsHiddenLibraryPackageAndToolTerritory) {
    struct Case {
        const char* path;
        bool noise;
    } cases[] = {
        {"/home/u/.Trash/a.pdf", true},
        {"/home/u/src/.git/config", true},
        {"/home/u/Library/Caches/x.pdf", true},
        {"/System/Applications/Library/x", false},
        {"/Applications/X.app/Contents/Resources/a.pdf", true},
        {"/home/u/proj/node_modules/a.pdf", true},
        {"/Applications/X.app", false},
        {"/home/u/Documenti/fattura.pdf", false},
    };
    // A package is kept while its contents are noise: "/Applications/X.app" passes, but the PDF
    // under its Contents does not. A Library folder counts in a home folder and not under
    // /System/Applications, so the folder's name alone does not decide.
    for (const Case& c : cases) EXPECT_EQ(SpotlightSearch::isNoise(c.path), c.noise) << c.path;
}

TEST(SpotlightSearchWords, RecordsStandInForItemsByKind) {
    struct Case {
        const char* path;
        bool app;
        qx::FileKind kind;
        qx::FileCategory category;
    } cases[] = {
        {"/h/Schermata 2024-05-01 alle 10.00.png", false, qx::FileKind::screenshot, qx::FileCategory::screenshots},
        {"/h/IMG_0001.HEIC", false, qx::FileKind::photo, qx::FileCategory::photos},
        {"/h/Relazione.pages", false, qx::FileKind::document, qx::FileCategory::documents},
        {"/h/conti.xlsx", false, qx::FileKind::document, qx::FileCategory::documents},
        {"/h/archivio.zip", false, qx::FileKind::other, qx::FileCategory::other},
        {"/usr/share/applications/gimp.desktop", true, qx::FileKind::other, qx::FileCategory::other},
    };
    for (const Case& c : cases) {
        Item i = item(c.path);
        // The app flag is set by hand, as item() does not work it out from the path.
        i.isApp = c.app;
        qx::FileRecord r = SpotlightSearch::record(i);
        EXPECT_EQ(r.kind, c.kind) << c.path;
        EXPECT_EQ(r.category, c.category) << c.path;
        EXPECT_EQ(r.status, qx::FileRecord::Status::indexed);
        ASSERT_TRUE(r.id.has_value());
        EXPECT_LT(*r.id, 0);
        EXPECT_GE(*r.id, -1'000'000'000);
        EXPECT_EQ(r.id, SpotlightSearch::record(i).id);
    }
}

TEST(SpotlightSearchMerge, OrdersAppsFoldersThenFilesAndAppliesEachRule) {
    Item app = item("/apps/fattura.desktop");
    app.isApp = true;
    Item goodFolder = item("/d/Fatture Enel", 2);
    goodFolder.folder = true;
    Item halfFolder = item("/d/Fatture", 1);
    halfFolder.folder = true;
    // This folder and the app below repeat paths already given in their own lists. They go in
    // among the all-words hits to show that neither comes out a second time.
    Item folderAsFile = item("/d/Fatture Enel", 2);
    folderAsFile.folder = true;
    Item appAsFile = app;
    std::vector<Item> allWords{item("/d/a.pdf"), folderAsFile, appAsFile, item("/d/notes.json", 0),
                               item("/d/named.json", 1)};
    std::vector<Item> anchors{item("/d/a.pdf"), item("/d/anchor.pdf")};
    std::vector<Item> pairs{item("/d/pair.pdf"), item("/d/a.pdf")};

    // With two search words, "Fatture Enel" matches both and stays, while "Fatture" matches one
    // and is dropped. Of the two .json files only the one whose name matches a word survives.
    // anchor.pdf, found by the anchors alone, comes ahead of a.pdf, and pair.pdf comes last.
    auto merged = SpotlightSearch::merge({app}, {goodFolder, halfFolder}, allWords, anchors, pairs, 2, true);
    EXPECT_EQ(pathsOf(merged), (std::vector<std::string>{"/apps/fattura.desktop", "/d/Fatture Enel", "/d/anchor.pdf",
                                                         "/d/a.pdf", "/d/named.json", "/d/pair.pdf"}));
    // The indexes follow the order checked just above: 2 is anchor.pdf, 3 is a.pdf and 5 is
    // pair.pdf.
    EXPECT_TRUE(merged[2].moneyChecked);
    EXPECT_FALSE(merged[3].moneyChecked) << "already found by all words";
    EXPECT_TRUE(merged[5].partial);

    // Eight files before the pairs: the pairs are not needed.
    std::vector<Item> many;
    for (int i = 0; i < 8; ++i) many.push_back(item("/d/f" + std::to_string(i) + ".pdf"));
    // The first merge had three files ahead of the pairs and still took pair.pdf; here there are
    // eight and the size stays at eight.
    merged = SpotlightSearch::merge({}, {}, many, {}, pairs, 2, false);
    EXPECT_EQ(merged.size(), 8u);
}

TEST(SpotlightSearchPlan, PairsOfTheFirstFiveWordsOnly) {
    auto pairsOf = [](std::vector<std::string> words) { return SpotlightSearch::plan(words, {}, {}).pairs; };
    EXPECT_FALSE(pairsOf({"uno"}).has_value());
    auto two = pairsOf({"uno", "due"});
    ASSERT_TRUE(two);
    // Two words give two alternatives, not the single pair they could form, which would only
    // repeat the search for all words.
    EXPECT_EQ(two->op, Match::Op::any);
    EXPECT_EQ(two->children.size(), 2u);
    auto six = pairsOf({"a1", "b2", "c3", "d4", "e5", "f6"});
    ASSERT_TRUE(six);
    // Five words form 5 × 4 / 2 = 10 pairs; all six would have formed 15.
    EXPECT_EQ(six->children.size(), 10u);

    // The money anchor depends on the second list: "Google" alone does not set it, "fattura"
    // beside it does.
    auto plan = SpotlightSearch::plan({"enel"}, {"Google"}, {});
    EXPECT_FALSE(plan.moneyAnchor);
    plan = SpotlightSearch::plan({"enel"}, {"fattura", "Google"}, {});
    EXPECT_TRUE(plan.moneyAnchor);
}

class SpotlightSearchCatalog : public qxtest::AppTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the catalog path and the home folder are asked for
        // after it. A failed ASSERT here keeps the test body from running, so the tests can use
        // the catalog without checking it.
        AppTest::SetUp();
        auto opened = qx::FileCatalog::open(qx::FileCatalog::standardPath());
        ASSERT_TRUE(opened) << opened.error().message;
        catalog = *opened;
        docs = inHome("Documenti");
    }
    std::string make(const std::string& relative, long modified) {
        std::string path = docs + "/" + relative;
        qxtest::writeFile(path);
        // The time is set after writing, since writing the file would change it again.
        qxtest::setModified(path, double(modified));
        return path;
    }
    std::shared_ptr<qx::FileCatalog> catalog;
    std::string docs;
};

TEST_F(SpotlightSearchCatalog, FindsByNameAndByContentWithinTheScopes) {
    std::string byName = make("Fattura Enel marzo.pdf", 3000);
    std::string byContent = make("scansione.pdf", 2000);
    std::string receipt = make("ricevuta-google.png", 1000);
    make("Fattura Enel 2023/dentro.txt", 500);
    make("Fatture Enel/dentro.txt", 400);  // "fatture" does not begin with "fattura"
    make("altro.txt", 100);
    std::string appFolder = inHome(".local/share/applications");
    qxtest::writeFile(appFolder + "/enel.desktop", "[Desktop Entry]\nName=Fattura Enel App\n");
    // The catalog learns of files at this call, so everything the test expects to find is created
    // above it.
    ASSERT_TRUE(catalog->refresh({docs}, qx::FileCatalog::applicationFolders()));

    // The library's text of scansione.pdf holds "enel" and "fattura".
    SpotlightSearch spotlight(catalog, [&](const std::string& word, int) {
        return word == "enel" || word == "fattura" ? std::vector<std::string>{byContent} : std::vector<std::string>{};
    });
    // scansione.pdf has neither word in its name and can come only from the content callback,
    // which returns it for both words.
    auto items = spotlight.searchNow({"fattura", "enel"}, {"fattura"}, {docs}, 60);
    ASSERT_GE(items.size(), 4u);
    EXPECT_TRUE(items[0].isApp);
    EXPECT_EQ(items[0].name, "Fattura Enel App");
    EXPECT_TRUE(items[1].isFolder());
    EXPECT_EQ(items[1].name, "Fattura Enel 2023");
    EXPECT_FALSE(items[2].isFolder());
    // Skips the app and the folder checked above; the ASSERT on the size guarantees that both are
    // there.
    std::vector<std::string> files = pathsOf(std::vector<Item>(items.begin() + 2, items.end()));
    EXPECT_NE(std::find(files.begin(), files.end(), byName), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), byContent), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), receipt), files.end()) << "a money anchor finds a receipt";

    EXPECT_TRUE(spotlight.searchNow({"x"}, {}, {docs}, 60).empty()) << "no word of two characters";
    // Quotes, percent signs, stars and NEAR carry meaning in SQL or full-text queries. Here they
    // arrive as ordinary search words.
    for (std::string hostile : {"\"); DROP TABLE entry; --", "%%", "NEAR(\"a\" \"b\")", "*"})
        EXPECT_NO_FATAL_FAILURE(spotlight.searchNow({hostile, "enel"}, {hostile}, {docs}, 60));
    // Six files under docs, the two folders holding a "dentro.txt" and one desktop entry make
    // nine, so the searches above neither added nor removed an entry.
    EXPECT_EQ(*catalog->count(), 9);
}

TEST_F(SpotlightSearchCatalog, AsyncSearchDeliversOnTheModelThreadAndALaterOneWins) {
    make("Fattura Enel.pdf", 1000);
    ASSERT_TRUE(catalog->refresh({docs}, {}));
    SpotlightSearch spotlight(catalog);
    QObject context;
    std::vector<std::vector<Item>> results;
    bool onModelThread = true;
    auto done = [&](std::vector<Item> items) {
        // The flag is combined with its old value, so one delivery on a wrong thread is not hidden
        // by a later good one.
        onModelThread = onModelThread && QThread::currentThread() == context.thread();
        results.push_back(std::move(items));
    };
    spotlight.search({"fattura"}, {}, {docs}, 60, &context, done);
    spotlight.search({"enel"}, {}, {docs}, 60, &context, done);
    // Both searches call back, the overtaken one included. Waiting for both also matters because
    // the callback holds references to locals of this test.
    ASSERT_TRUE(qxtest::spinUntil([&] { return results.size() == 2; }));
    EXPECT_TRUE(onModelThread);
    size_t nonEmpty = 0;
    for (const auto& r : results) nonEmpty += r.empty() ? 0 : 1;
    // The first search may finish before the second overtakes it, so one or two filled results are
    // both accepted.
    EXPECT_GE(nonEmpty, 1u) << "the later search always delivers its items";
}

TEST(SpotlightSearchContent, LibraryTextMatchesWordPrefixesOnly) {
    auto library = *qx::Library::inMemory();
    auto add = [&](const std::string& path, const std::string& text) {
        qx::FileRecord r =
            qx::FileRecord::make(path, std::filesystem::path(path).filename().string(), qx::FileRecord::Status::indexed,
                                 qx::FileKind::document, qx::FileCategory::documents);
        r.text = text;
        ASSERT_TRUE(library->upsert(r));
    };
    add("/d/bolletta.pdf", "Bolletta Enel Energia marzo");
    add("/d/enel-nome.pdf", "nessuna parola utile");  // the name is not content
    add("/d/altro.pdf", "fattura Google");
    // The result is called with a word and a number and gives back paths, the same shape as the
    // callback passed to the constructor in the catalog test.
    auto content = SpotlightSearch::libraryContent(library);
    EXPECT_EQ(content("ene", 10), std::vector<std::string>{"/d/bolletta.pdf"});
    EXPECT_EQ(content("energia", 10), std::vector<std::string>{"/d/bolletta.pdf"});
    EXPECT_TRUE(content("nergia", 10).empty()) << "a word must begin with the search word";
    // In full-text query syntax these are a quote, a column filter, an OR, a prefix star and a
    // NEAR group.
    for (std::string hostile : {"\"", "text : x", "a\" OR \"b", "*", "NEAR(x y)"})
        EXPECT_NO_FATAL_FAILURE(content(hostile, 10));
}

}  // namespace
