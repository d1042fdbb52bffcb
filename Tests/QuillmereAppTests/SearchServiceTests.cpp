// The search service on its own, over an in-memory library and fakes of the embedder and the
// catalogue: the order of its two stages, the second one skipped for a superseded sentence,
// and where the query vector comes from.
#include "Support/AppTestEnvironment.h"
#include "Support/ServiceFakes.h"

#include "QuillmereApp/Model/SearchService.h"

#include "QXIndex/Library.h"

#include <filesystem>
#include <fstream>
#include <set>

using namespace qxapp;
using namespace qxtest;

namespace {

namespace fs = std::filesystem;

class SearchServiceTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        auto opened = qx::Library::inMemory();
        ASSERT_TRUE(opened);
        library = *opened;
        SearchService::Services services;
        services.library = library;
        services.embedder = embedder;
        services.catalog = catalog;
        // Never yields a text, so nothing in these tests can come from this source.
        services.quickText = [](const std::string&) { return std::nullopt; };
        services.clock = clock;
        // The folders are asked for through a function, so the service can fetch them when it
        // needs them. The one returned is where store() puts its files.
        services.searchFolders = [this] { return std::vector<std::string>{inHome("Documenti")}; };
        service = std::make_unique<SearchService>(std::move(services));
    }
    void TearDown() override {
        // The service goes before the environment, because its folder function calls inHome() on
        // this fixture.
        service.reset();
        AppTest::TearDown();
    }

    // Creates both the file on disk and its row, and returns the row as the library saved it. The
    // check is an EXPECT because an ASSERT cannot be used in a function that returns a value; on
    // failure the unsaved record is returned.
    qx::FileRecord store(const std::string& name) {
        const std::string path = inHome("Documenti/" + name);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "contenuto";
        auto record = qx::FileRecord::make(path, name, qx::FileRecord::Status::indexed, qx::FileKind::document,
                                           qx::FileCategory::documents);
        auto stored = library->upsert(record);
        EXPECT_TRUE(stored);
        return stored ? *stored : record;
    }

    std::shared_ptr<qx::Library> library;
    std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<SearchService> service;
};

TEST_F(SearchServiceTest, TheLibraryAnswersFirstAndTheCatalogueMergesIntoItsHits) {
    const auto stored = store("zanzara-tigre.pdf");
    const std::string found = inHome("Documenti/zanzara-appunti.txt");
    // The catalogue reports the file the library already knows plus a new one, so the merge has
    // one duplicate to drop and one hit to add.
    catalog->items = {{.path = stored.path, .nameMatches = 2}, {.path = found, .nameMatches = 1}};

    std::vector<std::string> steps;
    // Starts at -1 so that a first callback that never ran is not mistaken for one that saw zero
    // searches.
    int catalogueSearchesAtLocal = -1;
    std::vector<qx::SearchHit> merged;
    service->search(
        "zanzara tigre", {},
        [&](const SearchService::LocalResult& local) {
            steps.push_back("local");
            // The count has to be copied inside the callback; read after the wait, it would
            // include the search of the second stage.
            catalogueSearchesAtLocal = catalog->searches;
            EXPECT_EQ(local.hits.size(), 1u);
            // Returning true lets the second stage go ahead; the next test returns false to stop
            // it.
            return true;
        },
        [&](std::vector<qx::SearchHit> hits) {
            steps.push_back("merged");
            merged = std::move(hits);
        });
    // search() has returned, yet neither callback has run. They need the event loop, which
    // spinUntil() turns below.
    EXPECT_TRUE(steps.empty()) << "answers come later, on the event loop";
    ASSERT_TRUE(spinUntil([&] { return steps.size() == 2; }));

    EXPECT_EQ(steps, (std::vector<std::string>{"local", "merged"}));
    EXPECT_EQ(catalogueSearchesAtLocal, 0) << "the catalogue is asked only after the library answered";
    EXPECT_EQ(catalog->scopes, std::vector<std::string>{inHome("Documenti")});
    // A multiset ignores the order of the hits but keeps duplicates, so a file listed by both
    // sources and not merged would show up twice.
    std::multiset<std::string> paths;
    for (const auto& hit : merged) paths.insert(hit.file.path);
    EXPECT_EQ(paths, (std::multiset<std::string>{stored.path, found})) << "the local hit once, and the new file";
}

TEST_F(SearchServiceTest, ASupersededSentenceGetsNoCatalogueStage) {
    store("bolletta-enel.pdf");
    bool answered = false;
    bool mergedCalled = false;
    service->search(
        "bolletta", {},
        [&](const SearchService::LocalResult&) {
            answered = true;
            // This is how a caller says that the sentence is out of date: the library's answer is
            // dropped and the catalogue is left alone.
            return false;
        },
        [&](std::vector<qx::SearchHit>) { mergedCalled = true; });
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    // A second stage started by mistake would still be waiting in the event loop. Draining gives
    // it the chance to run, so the zero below means something.
    drainEvents();
    EXPECT_EQ(catalog->searches, 0);
    EXPECT_FALSE(mergedCalled);
}

TEST_F(SearchServiceTest, TheQueryVectorComesFromTheEmbedderOnlyWhenTheSentenceNeedsOne) {
    const auto stored = store("bolletta-enel.pdf");
    struct Case {
        const char* text;
        bool embedderFails;
        size_t queries;  // sentences the embedder was asked for, in all, after this one
        size_t hits;
    };
    // The query counts run on from case to case. The first sentence makes 1, the filter word
    // leaves it at 1, and the failed attempt still counts and makes 2. The stored file is found in
    // all three cases, with or without a vector.
    const Case cases[] = {
        {"bolletta enel", false, 1, 1},
        {"documenti", false, 1, 1},  // a filter word alone needs no vector
        {"bolletta", true, 2, 1},    // a failing embedder leaves the search without a vector
    };
    for (const auto& c : cases) {
        embedder->failing = c.embedderFails;
        std::optional<SearchService::LocalResult> result;
        // Runs the first stage alone, without the catalogue. The callback writes to a variable of
        // this loop pass, so the wait below has to come before the pass ends.
        service->searchLocal(c.text, {}, [&](SearchService::LocalResult r) { result = std::move(r); });
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); })) << c.text;
        EXPECT_EQ(embedder->queryCount(), c.queries) << c.text;
        EXPECT_EQ(result->hits.size(), c.hits) << c.text;
        if (!result->hits.empty()) EXPECT_EQ(result->hits[0].file.path, stored.path) << c.text;
    }
    std::lock_guard guard(embedder->lock);
    // The front entry is the query of the first case, passed on with both of its words.
    EXPECT_EQ(embedder->queries.front(), "bolletta enel") << "the whole sentence is embedded";
}

}  // namespace
