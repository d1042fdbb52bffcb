// Indexing and watching orchestration over fake services: the 30-minute rescan, folder and
// rule selection for the pipeline, watcher events, automatic mode with its debounced toast,
// and the indexing progress with the first-indexing flag.
#include "Support/AppModelTestSupport.h"

using namespace qxapp;
using namespace qxtest;
using namespace std::chrono_literals;

namespace {

class IndexingTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        installModel(qx::ModelCatalog::embedder);
        installModel(qx::ModelCatalog::describer);
        set("onboardingDone", true);
        set("organizeEnabled", true);
        set("watchedFolders", QStringList{QString::fromStdString(inbox)});
    }
    bool firstIndexingDoneStored() { return AppSettings::storedValue("firstIndexingDone").toBool(); }
};

TEST_F(IndexingTest, SearchIndexingRescansEvery30MinutesWithOneLoop) {
    const std::string documents = inHome("Documenti");
    fs::create_directories(documents);
    set("searchFolders", QStringList{QString::fromStdString(documents), QString::fromStdString(inHome("Missing"))});
    auto& m = make();
    m.startSearchIndexing();
    EXPECT_EQ(fakes.indexer->roots, std::vector<std::string>{documents});
    EXPECT_EQ(fakes.indexer->starts, 1);
    EXPECT_TRUE(spinUntil([&] { return fakes.embedder->loads == 1; }));

    fakes.clock->advance(29min);
    EXPECT_EQ(fakes.indexer->starts, 1);
    fakes.clock->advance(1min);
    EXPECT_EQ(fakes.indexer->starts, 2);
    fakes.clock->advance(10min);
    m.startSearchIndexing();  // starts again and begins the period anew
    EXPECT_EQ(fakes.indexer->starts, 3);
    fakes.clock->advance(29min);
    EXPECT_EQ(fakes.indexer->starts, 3);
    fakes.clock->advance(1min);
    EXPECT_EQ(fakes.indexer->starts, 4);
    EXPECT_EQ(fakes.clock->pending(), 1u);
}

TEST_F(IndexingTest, NothingIsIndexedOrEnqueuedUntilTheModelsAreReady) {
    fs::remove_all(qx::ModelCatalog::describer.directory());
    writeOldFile(inbox + "/a.pdf");
    auto& m = make();
    ASSERT_EQ(m.modelState(), ModelState::missing());
    m.startSearchIndexing();
    EXPECT_EQ(fakes.indexer->starts, 0);
    EXPECT_EQ(fakes.clock->pending(), 0u);

    m.startWatching();
    ASSERT_EQ(fakes.watcher->started.size(), 1u);
    ASSERT_EQ(fakes.pipeline->configurations.size(), 1u);
    fakes.watcher->handler(WatchEvent{WatchEvent::Kind::changed, inbox + "/a.pdf"});
    drainEvents();
    EXPECT_TRUE(fakes.pipeline->enqueuedCopy().empty());
}

TEST_F(IndexingTest, WatchingConfiguresThePipelineAndEnqueuesExistingFiles) {
    const std::string outside = inHome("Download");
    fs::create_directories(outside);
    set("watchedFolders", QStringList{QString::fromStdString(inbox), QString::fromStdString(outside),
                                      QString::fromStdString(practice + "/Missing")});
    auto& m = make();
    qx::RuleRecord enabled, disabled, cleanup, emptyTemplate, noTemplate;
    enabled.category = qx::FileCategory::invoices;
    enabled.folderTemplate = "Fatture/{anno}";
    disabled.folderTemplate = "Off";
    disabled.enabled = false;
    cleanup.kind = qx::RuleRecord::Kind::cleanup;
    cleanup.folderTemplate = "Pulizia";
    emptyTemplate.folderTemplate = "";
    for (const auto& rule : {enabled, disabled, cleanup, emptyTemplate, noTemplate})
        ASSERT_TRUE(m.library().save(rule));
    m.refresh();

    fakes.watcher->existing = {inbox + "/a.pdf", inbox + "/b.pdf"};
    m.startWatching();
    ASSERT_EQ(fakes.watcher->started.size(), 1u);
    EXPECT_EQ(fakes.watcher->started[0], std::vector<std::string>{inbox}) << "outside the practice folder or missing";
    ASSERT_EQ(fakes.pipeline->configurations.size(), 1u);
    const auto& configuration = fakes.pipeline->configurations[0];
    EXPECT_EQ(configuration.folders, std::vector<std::string>{inbox});
    EXPECT_EQ(configuration.organizedRoot, practice);
    ASSERT_EQ(configuration.rules.size(), 2u);
    ASSERT_TRUE(spinUntil([&] { return !fakes.pipeline->enqueuedCopy().empty(); }));
    auto queued = fakes.pipeline->enqueuedCopy();
    EXPECT_EQ(queued[0].paths, fakes.watcher->existing);
    EXPECT_FALSE(queued[0].urgent);
    EXPECT_EQ(fakes.watcher->askedLimit, 20000u);

    m.startWatching();
    EXPECT_EQ(fakes.watcher->handlersSet, 1) << "one event loop for the life of the model";
    EXPECT_EQ(fakes.watcher->started.size(), 2u);
}

TEST_F(IndexingTest, WatcherEvents) {
    auto& m = make();
    m.start();
    auto proposed = propose(inbox, "p.pdf", practice, "p2.pdf");
    auto accepted = propose(inbox, "a.pdf", practice, "a2.pdf");
    accepted.status = qx::FileRecord::Status::accepted;
    ASSERT_TRUE(m.library().upsert(accepted));
    m.refresh();
    ASSERT_EQ(m.arrivals().size(), 1u);
    // The existing files go in first, from a worker.
    ASSERT_TRUE(spinUntil([&] { return fakes.pipeline->enqueuedCopy().size() == 1; }));
    const size_t before = 1;

    fakes.watcher->handler(WatchEvent{WatchEvent::Kind::removed, proposed.path});
    fakes.watcher->handler(WatchEvent{WatchEvent::Kind::removed, accepted.path});
    fakes.watcher->handler(WatchEvent{WatchEvent::Kind::changed, inbox + "/new.pdf"});
    drainEvents();
    EXPECT_FALSE(row(proposed.path));
    EXPECT_TRUE(row(accepted.path));
    EXPECT_TRUE(m.arrivals().empty());
    auto queued = fakes.pipeline->enqueuedCopy();
    ASSERT_EQ(queued.size(), before + 1);
    EXPECT_EQ(queued.back().paths, std::vector<std::string>{inbox + "/new.pdf"});
    EXPECT_TRUE(queued.back().urgent);
}

TEST_F(IndexingTest, AutomaticModeAcceptsConfidentProposalsWithOneDebouncedToast) {
    set("autoMode", true);
    fs::create_directories(inbox + "/Sub");
    auto& m = make();
    m.start();
    std::vector<qx::FileRecord> confident;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
        confident.push_back(propose(inbox, name, practice + "/Doc", name, 0.9));
    auto unsure = propose(inbox, "d.pdf", practice + "/Doc", "d.pdf", 0.89);
    auto nested = propose(inbox + "/Sub", "e.pdf", practice + "/Doc", "e.pdf", 0.99);

    for (const auto& record : confident) {
        fakes.pipeline->stored(record);
        drainEvents();
        fakes.clock->advance(1s);
    }
    fakes.pipeline->stored(unsure);
    fakes.pipeline->stored(nested);
    drainEvents();
    EXPECT_TRUE(fs::exists(practice + "/Doc/c.pdf"));
    EXPECT_FALSE(fs::exists(practice + "/Doc/d.pdf"));
    EXPECT_FALSE(fs::exists(practice + "/Doc/e.pdf"));
    EXPECT_EQ(m.arrivals().size(), 2u);

    fakes.clock->advance(2s);  // 3 s after the third acceptance
    EXPECT_FALSE(m.toast());
    fakes.clock->advance(1s);
    ASSERT_TRUE(m.toast());
    EXPECT_EQ(m.toast()->title, "3 file sistemati");
    EXPECT_TRUE(m.toast()->detail.startsWith("Inbox, ")) << m.toast()->detail.toStdString();
    ASSERT_EQ(m.history().size(), 3u);
    for (const auto& entry : m.history()) EXPECT_EQ(entry.batchID, *m.toast()->batch);

    // A later burst is a new batch.
    auto later = propose(inbox, "f.pdf", practice + "/Doc", "f.pdf", 0.95);
    fakes.pipeline->stored(later);
    drainEvents();
    fakes.clock->advance(4s);
    EXPECT_EQ(m.toast()->title, "1 file sistemato");
    EXPECT_NE(m.history()[0].batchID, m.history()[1].batchID);
}

TEST_F(IndexingTest, PipelineProgressAndTheFirstIndexing) {
    auto& m = make();
    EXPECT_TRUE(m.isFirstIndexing());
    m.start();
    fakes.pipeline->report({3, 10, 2.0});
    ASSERT_TRUE(spinUntil([&] { return m.indexing().has_value(); }));
    EXPECT_EQ(*m.indexing(), (IndexingProgress{3, 10, 2.0}));
    EXPECT_DOUBLE_EQ(m.indexing()->etaSeconds(), 14.0);

    propose(inbox, "a.pdf", practice, "b.pdf");
    fakes.pipeline->report({10, 10, 2.0});
    ASSERT_TRUE(spinUntil([&] { return !m.indexing().has_value(); }));
    EXPECT_EQ(m.arrivals().size(), 1u) << "the end of a batch refreshes the lists";
    EXPECT_FALSE(m.isFirstIndexing());
    EXPECT_TRUE(firstIndexingDoneStored());
}

TEST_F(IndexingTest, OneIndexerEndingDoesNotHideTheOtherNorFinishTheFirstIndexing) {
    auto& m = make();
    m.start();
    fakes.indexer->progress(IndexingProgress{5, 100, 0.5});
    fakes.pipeline->report({1, 2, 3.0});
    fakes.pipeline->report({0, 0, 3.0});
    drainEvents();
    ASSERT_TRUE(m.indexing());
    EXPECT_EQ(*m.indexing(), (IndexingProgress{5, 100, 0.5}));
    EXPECT_TRUE(m.isFirstIndexing()) << "the search folders are still being read";

    propose(inbox, "a.pdf", practice, "b.pdf");
    fakes.indexer->progress(std::nullopt);
    drainEvents();
    EXPECT_FALSE(m.indexing());
    EXPECT_FALSE(m.isFirstIndexing());
    EXPECT_EQ(m.totalFiles(), 1);
}

TEST_F(IndexingTest, LightRunEndingWithNothingShownOnlyUpdatesTheCount) {
    auto& m = make();
    m.start();
    propose(inbox, "a.pdf", practice, "b.pdf");
    fakes.indexer->progress(std::nullopt);
    drainEvents();
    EXPECT_EQ(m.totalFiles(), 1);
    EXPECT_TRUE(m.isFirstIndexing());
}

}  // namespace
