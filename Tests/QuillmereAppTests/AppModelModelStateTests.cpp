// The state of the on-device models: which are needed, and the road through a download to
// ready or failed, with late progress reports that must not undo the outcome.
#include "Support/AppModelTestSupport.h"

using namespace qxapp;
using namespace qxtest;

namespace {

class ModelStateTest : public ModelTest {
protected:
    void finishDownload(qx::Status result) {
        ASSERT_TRUE(fakes.installer->waitRunning());
        fakes.installer->finish(std::move(result));
        ASSERT_TRUE(spinUntil([&] { return !model->isDownloading(); }));
    }
};

TEST_F(ModelStateTest, NeededModelsFollowOrganising) {
    installModel(qx::ModelCatalog::embedder);
    EXPECT_TRUE(make().modelState().isReady()) << "the describer is needed only while organising";
    model.reset();

    set("organizeEnabled", true);
    auto& m = make();
    EXPECT_EQ(m.modelState(), ModelState::missing());
    EXPECT_EQ(m.neededModels().size(), 2u);
}

TEST_F(ModelStateTest, DownloadGoesThroughProgressToReadyAndStartsIndexing) {
    set("organizeEnabled", true);
    set("onboardingDone", true);
    installModel(qx::ModelCatalog::embedder);
    auto& m = make();
    m.installModels();
    EXPECT_EQ(m.modelState(), ModelState::downloading(0.0, qx::ModelCatalog::describer.approxBytes))
        << "before the first report: the missing models' approximate size";

    ASSERT_TRUE(fakes.installer->waitRunning());
    EXPECT_EQ(fakes.installer->asked.size(), 2u) << "every needed spec; the downloader skips installed ones";
    fakes.installer->progress(50, 200);
    ASSERT_TRUE(spinUntil([&] { return m.modelState() == ModelState::downloading(0.25, 200); }));
    fakes.installer->progress(10, 0);
    ASSERT_TRUE(spinUntil([&] { return m.modelState() == ModelState::downloading(0.0, 0); }));

    m.installModels();  // while downloading: nothing
    finishDownload({});
    EXPECT_TRUE(m.modelState().isReady());
    EXPECT_EQ(model->indexingControl().lightIndexer().runsAsked(), 1u);
    EXPECT_EQ(fakes.watcher->started.size(), 1u);

    // A report that was on its way when the download ended.
    fakes.installer->progress(199, 200);
    drainEvents();
    EXPECT_TRUE(m.modelState().isReady());
    m.installModels();  // ready: nothing
    drainEvents();
    EXPECT_TRUE(m.modelState().isReady());
}

TEST_F(ModelStateTest, FailedDownloadKeepsItsTextAgainstLateReports) {
    auto& m = make();
    m.installModels();
    fakes.clock->advance(AppModel::minimumAttempt);  // a failure after the attempt has shown
    finishDownload(qx::Error("Download non riuscito (404) per model.safetensors."));
    EXPECT_EQ(m.modelState(), ModelState::failed("Download non riuscito (404) per model.safetensors."));
    fakes.installer->progress(1, 2);
    drainEvents();
    EXPECT_EQ(m.modelState().kind(), ModelState::Case::failed);
    EXPECT_EQ(model->indexingControl().lightIndexer().runsAsked(), 0u);

    // settingsChanged in failed with everything installed leaves failed alone.
    installModel(qx::ModelCatalog::embedder);
    m.settingsChanged();
    EXPECT_EQ(m.modelState().kind(), ModelState::Case::failed);

    // A retry that finds everything installed goes through downloading(0, 0) to ready.
    m.installModels();
    EXPECT_EQ(m.modelState(), ModelState::downloading(0.0, 0));
    finishDownload({});
    EXPECT_TRUE(m.modelState().isReady());
}

TEST_F(ModelStateTest, AnInstantFailureShowsTheAttemptFirst) {
    // No network fails in milliseconds: the retry must still be seen to try.
    auto& m = make();
    m.installModels();
    ASSERT_TRUE(fakes.installer->waitRunning());
    const size_t waits = fakes.clock->pending();
    fakes.installer->finish(qx::Error("Non riesco a scaricare il modello: controlla la connessione e riprova."));
    ASSERT_TRUE(spinUntil([&] { return fakes.clock->pending() > waits; })) << "the failure is held back";
    EXPECT_TRUE(m.isDownloading()) << "the progress line stays until the attempt has shown";
    fakes.clock->advance(AppModel::minimumAttempt - std::chrono::milliseconds(1));
    EXPECT_TRUE(m.isDownloading());
    fakes.clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(m.modelState(),
              ModelState::failed("Non riesco a scaricare il modello: controlla la connessione e riprova."));

    m.installModels();  // «Riprova»: downloading again at once, before any new failure
    EXPECT_TRUE(m.isDownloading());
    fakes.clock->advance(AppModel::minimumAttempt);
    finishDownload({});
    EXPECT_TRUE(m.modelState().isReady());
}

TEST_F(ModelStateTest, SettingsChangedStartsTheDownloadOfANewlyNeededModel) {
    installModel(qx::ModelCatalog::embedder);
    auto& m = make();
    ASSERT_TRUE(m.modelState().isReady());
    m.settings().setOrganizeEnabled(true);
    m.settingsChanged();
    EXPECT_TRUE(m.isDownloading());
    EXPECT_EQ(m.modelState().totalBytes(), qx::ModelCatalog::describer.approxBytes);
    finishDownload({});
}

}  // namespace
