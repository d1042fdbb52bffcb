// The small rules behind file actions and search: names, change checks, toast texts,
// allowed roots, query embedding and the scoring of catalogue results.
#include "Support/AppTestEnvironment.h"

#include "QuillmereApp/Model/FileActionRules.h"
#include "QuillmereApp/Model/SearchRules.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace qxapp;
using namespace std::chrono_literals;

namespace {

// Gives these tests a home folder for the cases that need real files and links. The search rules
// further down work on values alone and use plain tests.
class FileActionRulesTest : public qxtest::AppTest {};

// The file's extension is added in lower case unless the name already ends with it in whatever
// case: SCAN.PDF gives .pdf, while a typed .PdF is kept as it is. A different ending counts as
// part of the name, hence .txt.pdf. README has no extension, and neither has .bashrc, whose dot
// only begins the name.
TEST_F(FileActionRulesTest, MovedNameKeepsTheFilesExtension) {
    struct Case {
        std::string name, file, expected;
    } cases[] = {
        {"fattura-enel", "/x/SCAN.PDF", "fattura-enel.pdf"},
        {"fattura-enel.PdF", "/x/scan.pdf", "fattura-enel.PdF"},
        {"fattura-enel.txt", "/x/scan.pdf", "fattura-enel.txt.pdf"},
        {"nota", "/x/README", "nota"},
        {"nota", "/x/.bashrc", "nota"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(actions::nameKeepingExtension(c.name, c.file), c.expected) << c.name << " " << c.file;
    }
}

// Links and dots are resolved first and the paths are compared afterwards. The a.pdf files are not
// created, so the check also has to work for a destination that does not exist yet.
TEST_F(FileActionRulesTest, InsideComparesWholeComponentsAfterResolvingLinks) {
    const std::string prova = inHome("Quillmere-Prova");
    fs::create_directories(prova + "/Inbox");
    fs::create_directories(inHome("Quillmere-Prova2"));
    fs::create_symlink(prova, inHome("link-to-prova"));
    fs::create_directories(inHome("Documents"));
    // This link lies inside the folder but leads out of it, so comparing the paths as written
    // would wrongly accept what is below it.
    fs::create_symlink(inHome("Documents"), prova + "/escape");

    EXPECT_TRUE(actions::isInside(prova, prova));
    EXPECT_TRUE(actions::isInside(prova + "/Inbox/a.pdf", prova));
    EXPECT_TRUE(actions::isInside(prova + "/./Inbox/../Inbox/a.pdf", prova));
    EXPECT_TRUE(actions::isInside(inHome("link-to-prova/Inbox/a.pdf"), prova));
    // As plain text this path begins with the folder's path; comparing whole components is what
    // tells Quillmere-Prova2 from Quillmere-Prova.
    EXPECT_FALSE(actions::isInside(inHome("Quillmere-Prova2/a.pdf"), prova));
    EXPECT_FALSE(actions::isInside(prova + "/../Documents/a.pdf", prova));
    EXPECT_FALSE(actions::isInside(prova + "/escape/a.pdf", prova)) << "a link out of the folder";
    EXPECT_FALSE(actions::isInside(inHome("quillmere-prova/a.pdf"), prova)) << "case-sensitive";
}

TEST_F(FileActionRulesTest, ChangedMeansMoreThanOneSecondOrAnotherSize) {
    const qx::Instant read = qx::Instant{} + 1'000'000s;
    struct Case {
        std::chrono::milliseconds shift;
        int64_t size;
        bool changed;
    } cases[] = {
        {0ms, 100, false},   {1000ms, 100, false}, {-1000ms, 100, false},
        {1500ms, 100, true}, {-1500ms, 100, true}, {0ms, 101, true},
    };
    for (const auto& c : cases) {
        actions::DiskState now{read + c.shift, c.size};
        EXPECT_EQ(actions::hasChanged(now, read, 100), c.changed) << c.shift.count() << " " << c.size;
    }
}

TEST_F(FileActionRulesTest, DiskStateReadsDateAndSizeAndNothingForAMissingFile) {
    const std::string path = inHome("a.txt");
    qxtest::writeFile(path, "12345");
    auto state = actions::diskState(path);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->size, 5);
    const auto age = std::chrono::system_clock::now() - state->modified;
    // A minute of margin allows for a slow run and coarse file times, yet still catches a wrong
    // conversion between the file clock and the system clock.
    EXPECT_LT(std::chrono::abs(age), 60s);
    EXPECT_FALSE(actions::diskState(inHome("missing.txt")));
}

TEST_F(FileActionRulesTest, ToastTexts) {
    EXPECT_EQ(actions::movedTitle(1), "1 file sistemato");
    EXPECT_EQ(actions::movedTitle(3), "3 file sistemati");
    // Folders are shown by their last component, and a closing slash does not turn that into an
    // empty name.
    EXPECT_EQ(actions::automaticDetail({"/home/u/Download", "/home/u/Scrivania/"}, "14:32"),
              "Download, Scrivania, 14:32");
    // With no folders the time stands alone, without a comma before it.
    EXPECT_EQ(actions::automaticDetail({}, "9:05"), "9:05");
}

// In practice mode the practice folder is the only root, whatever is watched. Otherwise the
// organised folder comes first and the watched ones follow in order. /h/Documents/ is dropped
// there because, without its closing slash, it repeats the first root.
TEST_F(FileActionRulesTest, AllowedRootsFollowPracticeMode) {
    const std::vector<std::string> watched = {"/h/Download", "/h/Documents/", "/h/Desktop"};
    EXPECT_EQ(actions::allowedRoots(true, "/h/Quillmere-Prova", "/h/Documents", watched),
              std::vector<std::string>{"/h/Quillmere-Prova"});
    EXPECT_EQ(actions::allowedRoots(false, "/h/Quillmere-Prova", "/h/Documents", watched),
              (std::vector<std::string>{"/h/Documents", "/h/Download", "/h/Desktop"}));
}

// One free word is enough to need the embedding. Without free words the letters decide: a letter
// from U+0250 up needs it, so accented Italian does not and Cyrillic does. The arrow and the euro
// sign lie above that limit too, but they are not letters.
TEST(SearchRulesTest, EmbeddingOnlyForFreeWordsOrNonLatinLetters) {
    struct Case {
        std::string text;
        std::vector<std::string> freeWords;
        bool needed;
    } cases[] = {
        {"fatture di aprile", {}, false},
        {"fatture di aprile", {"enel"}, true},
        {"città è già", {}, false},  // Latin letters with accents stay below U+0250
        {"фото", {}, true},          // Cyrillic
        {"φωτογραφίες", {}, true},   // Greek
        {"写真", {}, true},          // Japanese
        {"2024 → €", {}, false},     // symbols above U+024F are not letters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search::needsEmbedding(c.text, c.freeWords), c.needed) << c.text;
    }
}

TEST(SearchRulesTest, LooserSearchAddsAtMostEightUnseenHits) {
    // The function is called with a type made up here, so an id() method is what it relies on to
    // recognise a hit.
    struct Hit {
        long long value;
        long long id() const { return value; }
    };
    std::vector<Hit> hits = {{1}, {2}};
    std::vector<Hit> more;
    // Ids 1 and 2 are already present and use up none of the allowance, so 3 to 10 are added and
    // 11 to 20 are left out.
    for (long long i = 1; i <= 20; ++i) more.push_back({i});
    search::appendUnseen(hits, more);
    ASSERT_EQ(hits.size(), 10u);
    EXPECT_EQ(hits[2].id(), 3);
    EXPECT_EQ(hits[9].id(), 10);
}

TEST(SearchRulesTest, AddedItemScores) {
    const search::Anchors none;
    struct Case {
        search::AddedItem item;
        size_t words;
        float score;
    } cases[] = {
        {{.isApp = true, .nameMatches = 2}, 2, 3.0f},
        {{.isApp = true, .nameMatches = 1}, 2, 0.9f},
        {{.isFolder = true}, 2, 2.0f},
        {{.isFolder = true, .partial = true}, 2, 1.7f},
        {{.nameMatches = 2}, 2, 1.4f},
        {{.nameMatches = 1}, 2, 1.0f},
        {{.nameMatches = 0}, 2, 0.8f},
        {{.nameMatches = 0}, 0, 0.8f},  // all words in the name needs at least one word
        {{.nameMatches = 0, .partial = true}, 2, 0.5f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(search::addedItemScore(c.item, c.words, none), c.score);
    }
}

// Each anchor word has to be found in the path, in whatever case. A money word such as fattura is
// also met by another money prefix, so Invoice stands in for it and ENEL matches Enel, which lifts
// 0.5 to 1.5.
TEST(SearchRulesTest, AnchorsFoundInThePathLiftTheScore) {
    search::Anchors anchors;
    anchors.words = {"fattura", "Enel"};
    anchors.moneyPrefixes = {"fattur", "ricevut", "invoice"};
    anchors.isMoneyWord = [](const std::string& w) { return w.rfind("fattur", 0) == 0; };
    search::AddedItem partial{.nameMatches = 0, .partial = true, .path = "/d/Invoice_ENEL_2024.pdf"};
    EXPECT_FLOAT_EQ(search::addedItemScore(partial, 2, anchors), 1.5f);
    // The money word is still met here, but Enel is not, so one anchor alone leaves the score at
    // 0.5.
    partial.path = "/d/Invoice_A2A.pdf";
    EXPECT_FLOAT_EQ(search::addedItemScore(partial, 2, anchors), 0.5f);
    // Both anchors are in this path, yet the app already scores 3.0, above what the anchors give.
    search::AddedItem app{.isApp = true, .nameMatches = 2, .path = "/apps/fattura-enel.desktop"};
    EXPECT_FLOAT_EQ(search::addedItemScore(app, 2, anchors), 3.0f) << "never lowered";
}

}  // namespace
