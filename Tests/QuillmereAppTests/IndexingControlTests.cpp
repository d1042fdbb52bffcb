// The indexing part on its own, with the real pipeline and light indexer over fake readers,
// describer, embedder and watcher: watch events become pipeline work and the progress the views
// show, a light-indexer run shows its progress and ends the first indexing, and a removed file
// takes only its proposal's row with it.
#include "Support/AppModelTestSupport.h"

#include "QuillmereApp/Model/IndexingControl.h"

#include <algorithm>

using namespace qxapp;
using namespace qxtest;

namespace {

// SetUp prepares the library, folders and stored settings but leaves the control to make(), so a
// test can put files in place first. The reactions only record what they receive, and the tests
// compare those records.
class IndexingControlTest : public AppTest {
protected:
    // The folders are stored and written to disk ahead of the AppSettings that make() constructs.
    void SetUp() override {
        AppTest::SetUp();
        auto opened = qx::Library::inMemory();
        ASSERT_TRUE(opened);
        library = *opened;
        inbox = AppSettings::practiceFolder().toStdString() + "/Inbox";
        documents = inHome("Documenti");
        fs::create_directories(inbox);
        fs::create_directories(documents);
        AppSettings::storeValue(AppSettings::watchedFoldersKey, QStringList{QString::fromStdString(inbox)});
        AppSettings::storeValue(AppSettings::searchFoldersKey, QStringList{QString::fromStdString(documents)});
        AppSettings::writeToDisk();
    }
    // The control goes first because it was given a raw pointer to the search service; both must
    // be gone before the base class tears down the environment.
    void TearDown() override {
        control.reset();
        search.reset();
        AppTest::TearDown();
    }

    // Call it once per test: a second call would destroy the settings and the search service while
    // the earlier control still points at them.
    IndexingControl& make() {
        settings = std::make_unique<AppSettings>();
        SearchService::Services searching;
        searching.library = library;
        searching.embedder = embedder;
        searching.catalog = std::make_shared<FakeCatalog>();
        searching.clock = clock;
        searching.searchFolders = [] { return std::vector<std::string>{}; };
        search = std::make_unique<SearchService>(std::move(searching));

        auto fakeWatcher = std::make_shared<FakeWatcher>();
        // Kept so that a test can fire events through the handler itself. It owns nothing and is
        // valid only while the services hold the shared pointer.
        watcher = fakeWatcher.get();
        IndexingControl::Services services{library, embedder, reader, describer, reader, fakeWatcher, clock,
                                           search.get(), settings.get(), [] { return true; },
                                           [](const std::string&) { return true; }};
        IndexingControl::Reactions reactions;
        reactions.processed = [this](const qx::FileRecord& record) { processed.push_back(record.name()); };
        reactions.removed = [this](std::optional<int64_t> id) { removed.push_back(id); };
        reactions.batchEnded = [this] { ++batchesEnded; };
        reactions.runEnded = [this] { ++runsEnded; };
        control = std::make_unique<IndexingControl>(std::move(services), std::move(reactions));
        // Copies the progress at every change, so a test can still check values that have been
        // replaced by the time it looks.
        QObject::connect(control.get(), &IndexingControl::indexingChanged, [this] { shown.push_back(control->indexing()); });
        return *control;
    }

    std::shared_ptr<qx::Library> library;
    std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
    std::shared_ptr<FakeDescriber> describer = std::make_shared<FakeDescriber>();
    std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<SearchService> search;
    FakeWatcher* watcher = nullptr;
    std::unique_ptr<IndexingControl> control;
    std::vector<std::string> processed;
    std::vector<std::optional<int64_t>> removed;
    std::vector<std::optional<IndexingProgress>> shown;
    int batchesEnded = 0, runsEnded = 0;
    std::string inbox, documents;
};

TEST_F(IndexingControlTest, WatchEventsBecomePipelineWorkAndItsProgress) {
    auto& c = make();
    c.startWatching({});
    ASSERT_TRUE(watcher->handler);
    writeOldFile(inbox + "/a.pdf");
    writeOldFile(inbox + "/b.pdf");
    // Keeps both files unfinished, so the state "2 in total, 0 done" can be observed; without the
    // hold the batch might end before the first look.
    describer->hold();
    watcher->handler(WatchEvent{WatchEvent::Kind::changed, inbox + "/a.pdf"});
    watcher->handler(WatchEvent{WatchEvent::Kind::changed, inbox + "/b.pdf"});
    ASSERT_TRUE(spinUntil([&] { return c.indexing() && c.indexing()->total == 2; }));
    EXPECT_EQ(c.indexing()->done, 0);

    describer->release();
    // Waits for an idle pipeline as well as an ended batch, so that no work is left when the
    // processed names are compared.
    ASSERT_TRUE(spinUntil([&] { return batchesEnded >= 1 && control->pipeline().isIdle(); }));
    EXPECT_FALSE(c.indexing()) << "the batch ended";
    std::sort(processed.begin(), processed.end());  // both urgent: the later may go first
    EXPECT_EQ(processed, (std::vector<std::string>{"a.pdf", "b.pdf"}));
    ASSERT_FALSE(shown.empty());
    // The first event alone makes a total of 1; the second file raises it to 2 later. The seconds
    // per file are copied from the value under test, so only the done and total counts are really
    // compared.
    EXPECT_EQ(shown.front(), (IndexingProgress{0, 1, shown.front()->secondsPerFile})) << "the first offer";
    EXPECT_TRUE(c.isFirstIndexing()) << "before the onboarding a batch does not end the first indexing";
}

TEST_F(IndexingControlTest, ALightRunShowsItsProgressAndEndsTheFirstIndexing) {
    for (int i = 0; i < 6; ++i) writeOldFile(documents + "/nota" + std::to_string(i) + ".txt");
    auto& c = make();
    ASSERT_TRUE(c.isFirstIndexing());
    c.startSearchIndexing();
    ASSERT_TRUE(spinUntil([&] { return runsEnded == 1; }));
    EXPECT_FALSE(c.indexing());
    // At least two changes are needed: one that carries progress and the empty one that ends the
    // run.
    ASSERT_GE(shown.size(), 2u);
    ASSERT_TRUE(shown.front());
    // The total is the whole count from the first report on, and does not grow file by file as it
    // does with watch events.
    EXPECT_EQ(shown.front()->total, 6);
    EXPECT_FALSE(shown.back()) << "the run's end clears the progress";
    EXPECT_FALSE(c.isFirstIndexing());
    auto count = library->countWithStatus(qx::FileRecord::Status::indexed);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 6);
    EXPECT_EQ(embedder->loads, 1) << "the text model is made resident for the first query";
}

TEST_F(IndexingControlTest, ARemovedFileTakesOnlyAProposalsRow) {
    auto& c = make();
    c.startWatching({});
    // The two records differ only in name and status, so a different outcome can only come from
    // the status. No files are written for them: the events are delivered by hand.
    auto proposal = qx::FileRecord::make(inbox + "/p.pdf", "p.pdf", qx::FileRecord::Status::proposed,
                                         qx::FileKind::document, qx::FileCategory::documents);
    auto accepted = qx::FileRecord::make(inbox + "/a.pdf", "a.pdf", qx::FileRecord::Status::accepted,
                                         qx::FileKind::document, qx::FileCategory::documents);
    // The stored copy is kept because it carries the id that the removal must report.
    auto storedProposal = library->upsert(proposal);
    ASSERT_TRUE(storedProposal);
    ASSERT_TRUE(library->upsert(accepted));
    // The third path has no record and must pass without any reaction.
    for (const auto& path : {proposal.path, accepted.path, inbox + "/unknown.pdf"})
        watcher->handler(WatchEvent{WatchEvent::Kind::removed, path});
    drainEvents();
    // Exactly one entry: the accepted file and the unknown path add nothing, not even an empty id.
    EXPECT_EQ(removed, (std::vector<std::optional<int64_t>>{storedProposal->id}));
    // The star opens the library's result; what is tested is the optional record inside it.
    EXPECT_FALSE(*library->fileAtPath(proposal.path));
    EXPECT_TRUE(*library->fileAtPath(accepted.path));
}

}  // namespace
