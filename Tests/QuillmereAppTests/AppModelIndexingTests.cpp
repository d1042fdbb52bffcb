// Indexing and watching orchestration, with the model's own pipeline and light indexer over
// fake readers, describer and embedder: the 30-minute rescan, folder and rule selection for the
// pipeline, watcher events, automatic mode with its debounced toast, and the indexing progress
// with the first-indexing flag.
#include "Support/AppModelTestSupport.h"

using namespace qxapp;
using namespace qxtest;
using namespace std::chrono_literals;

namespace {

// Gives the tests a model whose time, watcher events and progress reports they play by hand. A
// test sets its conditions, calls make(), starts the part it needs, then advances the fake clock,
// calls the watcher's handler or passes reports to the indexing control. Reports and events reach
// the model through the event loop, so a check comes after drainEvents() or spinUntil().
class IndexingTest : public ModelTest {
protected:
    // Both models are installed and organising is on before the model exists. A test that needs
    // another starting point changes it before it calls make().
    void SetUp() override {
        ModelTest::SetUp();
        installModel(qx::ModelCatalog::embedder);
        installModel(qx::ModelCatalog::describer);
        set("onboardingDone", true);
        set("organizeEnabled", true);
        set("watchedFolders", QStringList{QString::fromStdString(inbox)});
    }
    // Started, with the light indexer's own first run over and reported, so that the reports a
    // test plays are the only ones.
    AppModel& started() {
        auto& m = make();
        return startedAndSettled(m);
    }
    // Waiting for idle is not enough, because the report that ends the run may still be queued.
    // Draining delivers it here; left in the queue, it could clear the light progress that a test
    // has just played.
    AppModel& startedAndSettled(AppModel& m) {
        m.start();
        EXPECT_TRUE(spinUntil([&] { return m.indexingControl().lightIndexer().isIdle(); }));
        drainEvents();
        return m;
    }
    // How many runs the model asked of the light indexer.
    int starts() { return int(model->indexingControl().lightIndexer().runsAsked()); }
    // Reads the stored setting, not the model's own flag, so it shows that the end of the first
    // indexing was saved.
    bool firstIndexingDoneStored() { return AppSettings::storedValue("firstIndexingDone").toBool(); }
};

TEST_F(IndexingTest, SearchIndexingRescansEvery30MinutesWithOneLoop) {
    const std::string documents = inHome("Documenti");
    fs::create_directories(documents);
    set("searchFolders", QStringList{QString::fromStdString(documents), QString::fromStdString(inHome("Missing"))});
    auto& m = make();
    m.startSearchIndexing();
    // The folder that is not on disk is left out of the roots.
    EXPECT_EQ(m.indexingControl().lightIndexer().roots(), std::vector<std::string>{documents});
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(spinUntil([&] { return fakes.embedder->loads == 1; }));

    // One minute short of the period nothing runs; the next minute completes the 30 and asks for
    // the second run.
    fakes.clock->advance(29min);
    EXPECT_EQ(starts(), 1);
    fakes.clock->advance(1min);
    EXPECT_EQ(starts(), 2);
    fakes.clock->advance(10min);
    // This restart comes 10 minutes into a period. Had the old timer survived, it would fire 20
    // minutes later, so a count still at 3 after 29 minutes shows that it was replaced.
    m.startSearchIndexing();  // starts again and begins the period anew
    EXPECT_EQ(starts(), 3);
    fakes.clock->advance(29min);
    EXPECT_EQ(starts(), 3);
    fakes.clock->advance(1min);
    EXPECT_EQ(starts(), 4);
    // A single wait left on the clock means that the restart did not add a second loop.
    EXPECT_EQ(fakes.clock->pending(), 1u);
}

TEST_F(IndexingTest, NothingIsIndexedOrEnqueuedUntilTheModelsAreReady) {
    // Organising is on, so the describer is a needed model and its absence alone makes the state
    // missing.
    fs::remove_all(qx::ModelCatalog::describer.directory());
    writeOldFile(inbox + "/a.pdf");
    auto& m = make();
    ASSERT_EQ(m.modelState(), ModelState::missing());
    m.startSearchIndexing();
    EXPECT_EQ(starts(), 0);
    EXPECT_EQ(fakes.clock->pending(), 0u);

    fakes.describer->hold();  // a file taken would wait in the pipeline
    // Watching starts and the pipeline gets its folders even with models missing; it is the events
    // that are not passed on.
    m.startWatching();
    ASSERT_EQ(fakes.watcher->started.size(), 1u);
    ASSERT_EQ(m.indexingControl().pipeline().configuration().folders, std::vector<std::string>{inbox})
        << "configured all the same";
    fakes.watcher->handler(WatchEvent{WatchEvent::Kind::changed, inbox + "/a.pdf"});
    drainEvents();
    EXPECT_TRUE(m.indexingControl().pipeline().isIdle()) << "nothing enqueued";
    EXPECT_EQ(fakes.pipelineReader->calls, 0);
    fakes.describer->release();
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
    // Five rules are saved and two must reach the pipeline: being disabled or of the cleanup kind
    // keeps a rule out.
    for (const auto& rule : {enabled, disabled, cleanup, emptyTemplate, noTemplate})
        ASSERT_TRUE(m.library().save(rule));
    // The rules went straight into the library, so the model rereads its lists before it
    // configures the pipeline.
    m.refresh();

    fakes.watcher->existing = {inbox + "/a.pdf", inbox + "/b.pdf", inbox + "/c.pdf"};
    for (const auto& path : fakes.watcher->existing) writeOldFile(path);
    m.startWatching();
    ASSERT_EQ(fakes.watcher->started.size(), 1u);
    EXPECT_EQ(fakes.watcher->started[0], std::vector<std::string>{inbox}) << "outside the practice folder or missing";
    const auto configuration = m.indexingControl().pipeline().configuration();
    EXPECT_EQ(configuration.folders, std::vector<std::string>{inbox});
    EXPECT_EQ(configuration.organizedRoot, practice);
    ASSERT_EQ(configuration.rules.size(), 2u);
    // Not urgent: the files are read in the order found (urgent ones would each go first).
    ASSERT_TRUE(spinUntil([&] { return fakes.describer->describedNames().size() == 3; }));
    EXPECT_EQ(fakes.describer->describedNames(), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
    EXPECT_EQ(fakes.watcher->askedLimit, 20000u);

    // Watching again restarts the watcher with its folders but keeps the handler set the first
    // time.
    m.startWatching();
    EXPECT_EQ(fakes.watcher->handlersSet, 1) << "one event loop for the life of the model";
    EXPECT_EQ(fakes.watcher->started.size(), 2u);
}

TEST_F(IndexingTest, WatcherEvents) {
    auto& m = make();
    // Two files already there: the first waits in the describer, the second in the queue.
    fakes.watcher->existing = {inbox + "/x.pdf", inbox + "/y.pdf"};
    for (const auto& path : fakes.watcher->existing) writeOldFile(path);
    writeOldFile(inbox + "/new.pdf");
    // The hold must come before start(), so that x.pdf stops inside the describer while y.pdf is
    // still queued. Without it both could be read before the changed file arrives.
    fakes.describer->hold();
    m.start();
    auto proposed = propose(inbox, "p.pdf", practice, "p2.pdf");
    auto accepted = propose(inbox, "a.pdf", practice, "a2.pdf");
    accepted.status = qx::FileRecord::Status::accepted;
    ASSERT_TRUE(m.library().upsert(accepted));
    m.refresh();
    ASSERT_EQ(m.arrivals().size(), 1u);
    // The existing files go in first, from a worker.
    ASSERT_TRUE(spinUntil([&] { return fakes.describer->describedNames().size() == 1; }));

    // A removal event deletes the row of a file that is still a proposal, while the row of an
    // accepted file stays. Both events are sent so that the status is the only thing that decides.
    fakes.watcher->handler(WatchEvent{WatchEvent::Kind::removed, proposed.path});
    fakes.watcher->handler(WatchEvent{WatchEvent::Kind::removed, accepted.path});
    fakes.watcher->handler(WatchEvent{WatchEvent::Kind::changed, inbox + "/new.pdf"});
    drainEvents();
    EXPECT_FALSE(row(proposed.path));
    EXPECT_TRUE(row(accepted.path));
    EXPECT_TRUE(m.arrivals().empty());
    fakes.describer->release();
    ASSERT_TRUE(spinUntil([&] { return fakes.describer->describedNames().size() == 3; }));
    EXPECT_EQ(fakes.describer->describedNames(), (std::vector<std::string>{"x.pdf", "new.pdf", "y.pdf"}))
        << "the changed file is urgent: it goes before the files already waiting";
}

// A proposal is accepted on its own at a confidence of 0.9 or more and only when the file lies
// directly in the watched folder. So 0.89 stays in the arrivals, and so does 0.99 from the Sub
// folder.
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

    // Acceptances come at 0, 1 and 2 seconds, and the clock stands at 3 when the loop ends. Each
    // one restarts the 4 second wait for the toast, which is therefore due at 6 seconds and not at
    // 4.
    for (const auto& record : confident) {
        m.arrivalsQueue().processed(record);
        drainEvents();
        fakes.clock->advance(1s);
    }
    m.arrivalsQueue().processed(unsure);
    m.arrivalsQueue().processed(nested);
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
    // The detail names the source folder and then the time, so only the part before the time can
    // be compared.
    EXPECT_TRUE(m.toast()->detail.startsWith("Inbox, ")) << m.toast()->detail.toStdString();
    ASSERT_EQ(m.history().size(), 3u);
    // The files of one burst share the toast's batch, which lets a single undo cover them.
    for (const auto& entry : m.history()) EXPECT_EQ(entry.batchID, *m.toast()->batch);

    // A later burst is a new batch.
    auto later = propose(inbox, "f.pdf", practice + "/Doc", "f.pdf", 0.95);
    m.arrivalsQueue().processed(later);
    drainEvents();
    fakes.clock->advance(4s);
    EXPECT_EQ(m.toast()->title, "1 file sistemato");
    // The newest entry is first: entry 0 is f.pdf and entry 1 belongs to the earlier burst.
    EXPECT_NE(m.history()[0].batchID, m.history()[1].batchID);
}

TEST_F(IndexingTest, PipelineProgressAndTheFirstIndexing) {
    auto& m = make();
    EXPECT_TRUE(m.isFirstIndexing());
    startedAndSettled(m);
    m.indexingControl().pipelineReported({3, 10, 2.0});
    ASSERT_TRUE(spinUntil([&] { return m.indexing().has_value(); }));
    EXPECT_EQ(*m.indexing(), (IndexingProgress{3, 10, 2.0}));
    // Seven files remain at 2 seconds a file, which gives 14 seconds.
    EXPECT_DOUBLE_EQ(m.indexing()->etaSeconds(), 14.0);

    // The proposal is written without a refresh, so it can appear in the arrivals only through the
    // one that the end of the batch brings.
    propose(inbox, "a.pdf", practice, "b.pdf");
    m.indexingControl().pipelineReported({10, 10, 2.0});
    ASSERT_TRUE(spinUntil([&] { return !m.indexing().has_value(); }));
    EXPECT_EQ(m.arrivals().size(), 1u) << "the end of a batch refreshes the lists";
    EXPECT_FALSE(m.isFirstIndexing());
    EXPECT_TRUE(firstIndexingDoneStored());
}

TEST_F(IndexingTest, OneIndexerEndingDoesNotHideTheOtherNorFinishTheFirstIndexing) {
    auto& m = started();
    m.indexingControl().lightReported(IndexingProgress{5, 100, 0.5});
    m.indexingControl().pipelineReported({1, 2, 3.0});
    // A report of 0 out of 0 ends the pipeline's batch. The light indexer's 5 of 100 is still open
    // and becomes the shown progress again.
    m.indexingControl().pipelineReported({0, 0, 3.0});
    drainEvents();
    ASSERT_TRUE(m.indexing());
    EXPECT_EQ(*m.indexing(), (IndexingProgress{5, 100, 0.5}));
    EXPECT_TRUE(m.isFirstIndexing()) << "the search folders are still being read";

    propose(inbox, "a.pdf", practice, "b.pdf");
    // An empty report ends the light run. With nothing else running it clears the progress,
    // finishes the first indexing and updates the file count.
    m.indexingControl().lightReported(std::nullopt);
    drainEvents();
    EXPECT_FALSE(m.indexing());
    EXPECT_FALSE(m.isFirstIndexing());
    EXPECT_EQ(m.totalFiles(), 1);
}

// An end report with no progress before it, as from a run that had nothing to show, must not
// finish the first indexing, though the file count is still read again.
TEST_F(IndexingTest, LightRunEndingWithNothingShownOnlyUpdatesTheCount) {
    auto& m = started();
    propose(inbox, "a.pdf", practice, "b.pdf");
    m.indexingControl().lightReported(std::nullopt);
    drainEvents();
    EXPECT_EQ(m.totalFiles(), 1);
    EXPECT_TRUE(m.isFirstIndexing());
}

}  // namespace
