// What a person sees while the model that reads files is missing, failed or downloading:
// the notice in the main window, the paused arrivals and the tray, with its download button.
#include "Support/AppModelTestSupport.h"
#include "Support/ViewSnapshots.h"

#include "QuillmereApp/App/PageFactory.h"
#include "QuillmereApp/App/TrayIcon.h"
#include "QuillmereApp/Arrivals/PausedOrganizing.h"
#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Main/MainWindow.h"
#include "QuillmereApp/Shared/ModelNotice.h"

#include "QXAI/ModelCatalog.h"

#include <QTest>

#include <gtest/gtest.h>

namespace qxtest {
namespace {

using namespace qxapp;

// Both places that hold a notice, the window and the paused queue, go through the same download
// check. It reads the fixture's `model`, so a test has to call `make()` before using it.
class ModelNoticeTest : public ModelTest {
protected:
    // Clicking the download button of `notice` starts a download and shows its progress line.
    void expectDownloadFrom(ModelNotice* notice) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(notice, nullptr);
        // `isVisibleTo` asks whether the button would show if the notice did, so the answer does
        // not depend on the windows around it.
        ASSERT_TRUE(notice->downloadButton()->isVisibleTo(notice));
        QTest::mouseClick(notice->downloadButton(), Qt::LeftButton);
        // Checked straight after the click, with no event loop in between: the model has to count
        // as downloading, and the notice has to change, before the click returns.
        EXPECT_TRUE(model->isDownloading());
        EXPECT_FALSE(notice->downloadButton()->isVisibleTo(notice));
        EXPECT_TRUE(notice->progressLabel()->isVisibleTo(notice));
        EXPECT_TRUE(notice->progressLabel()->fullText().startsWith(QStringLiteral("Scarico il modello: ")));
    }
};

// Walks one notice through its whole life: missing, downloading, failed, downloading again, ready.
// The second download starts from the failed state, which proves that the button still works
// there.
TEST_F(ModelNoticeTest, MissingModelSaysWhatWaitsAndOffersTheDownload) {
    auto& m = make();  // no model installed, organising off
    MainWindow window(m, PageFactory::make);
    window.resize(1000, 700);
    window.show();
    ModelNotice* notice = window.modelNotice();
    ASSERT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->titleLabel()->fullText(), QStringLiteral("Serve il modello che legge i file"));
    EXPECT_EQ(notice->detailLabel()->fullText(),
              QStringLiteral("Finché non c'è non leggo nessun file e la ricerca non trova niente."));
    EXPECT_EQ(notice->downloadButton()->text(), QStringLiteral("Scarica (circa 4 GB, una volta sola)"));
    EXPECT_FALSE(notice->failureLabel()->isVisibleTo(notice));
    expectDownloadFrom(notice);

    // A failure shows its words above the button, which stays for a new attempt.
    fakes.clock->advance(AppModel::minimumAttempt);
    // The installer is told to finish only once it is known to be running. The clock is the fake
    // one, so `minimumAttempt` passes without a real wait.
    ASSERT_TRUE(fakes.installer->waitRunning());
    fakes.installer->finish(qx::Error("Non riesco a scaricare il modello: controlla la connessione e riprova."));
    // The outcome may reach the model after `finish` returns, so events are run until the model
    // has left the downloading state.
    ASSERT_TRUE(spinUntil([&] { return !m.isDownloading(); }));
    saveSnapshots(&window, "main-model-failed");
    EXPECT_TRUE(notice->failureLabel()->isVisibleTo(notice));
    // The installer's error text is shown word for word.
    EXPECT_EQ(notice->failureLabel()->fullText(),
              QStringLiteral("Non riesco a scaricare il modello: controlla la connessione e riprova."));
    EXPECT_TRUE(notice->downloadButton()->isVisibleTo(notice));

    // Ready: the notice goes away.
    expectDownloadFrom(notice);
    fakes.clock->advance(AppModel::minimumAttempt);
    ASSERT_TRUE(fakes.installer->waitRunning());
    // An empty result stands for success, where the earlier call passed an error.
    fakes.installer->finish({});
    ASSERT_TRUE(spinUntil([&] { return m.modelState().isReady(); }));
    EXPECT_FALSE(notice->isVisible());
}

TEST_F(ModelNoticeTest, ThePausedQueueShowsTheNoticeToo) {
    auto& m = make();
    PausedOrganizing paused(m, true);
    paused.setFixedWidth(360);  // the tray popover's width
    paused.show();
    ASSERT_TRUE(paused.modelNotice()->isVisible());
    saveSnapshots(&paused, "paused-model-missing");
    expectDownloadFrom(paused.modelNotice());
    ASSERT_TRUE(fakes.installer->waitRunning());
    fakes.installer->progress(250, 1000);
    // 250 of 1000 is 0.25, which a double holds exactly, so comparing with == is sound here.
    ASSERT_TRUE(spinUntil([&] { return m.modelState().fraction() == 0.25; }));
    saveSnapshots(&paused, "paused-model-downloading");
    // Sizes count in thousands: 1000 bytes read as 1 KB, while 250 stay in bytes. The text is
    // streamed as a plain string to keep a failure message readable.
    EXPECT_EQ(paused.modelNotice()->progressLabel()->fullText(), QStringLiteral("Scarico il modello: 250 byte di 1 KB"))
        << paused.modelNotice()->progressLabel()->fullText().toStdString();
    fakes.clock->advance(AppModel::minimumAttempt);
    fakes.installer->finish({});
    ASSERT_TRUE(spinUntil([&] { return m.modelState().isReady(); }));
}

TEST_F(ModelNoticeTest, NothingShowsWhileTheModelsAreReady) {
    // Installed before `make()`, so the model is ready from the start. The embedder alone is
    // enough to keep both notices hidden.
    installModel(qx::ModelCatalog::embedder);
    auto& m = make();
    MainWindow window(m, PageFactory::make);
    window.show();
    EXPECT_FALSE(window.modelNotice()->isVisible());
    PausedOrganizing paused(m, false);
    paused.show();
    EXPECT_FALSE(paused.modelNotice()->isVisible());
}

TEST_F(ModelNoticeTest, TheTrayTooltipSaysWhatTheModelIsDoing) {
    auto& m = make();
    TrayIcon label(m, {});
    EXPECT_EQ(label.toolTip(), QStringLiteral("Quillmere · serve il modello che legge i file"));
    // Started from the model itself, with no notice involved. The tooltip has to read 0% at once,
    // before the installer reports anything.
    m.installModels();
    EXPECT_EQ(label.toolTip(), QStringLiteral("Quillmere · scarico il modello, 0%"));
    ASSERT_TRUE(fakes.installer->waitRunning());
    // 1 of 2 has to read as 50%, so the tooltip follows the fraction and not the raw counts.
    fakes.installer->progress(1, 2);
    ASSERT_TRUE(spinUntil([&] { return label.toolTip().endsWith(QStringLiteral("50%")); }));
    fakes.clock->advance(AppModel::minimumAttempt);
    fakes.installer->finish(qx::Error("Un file del modello è arrivato danneggiato. Riprova."));
    ASSERT_TRUE(spinUntil([&] { return !m.isDownloading(); }));
    // Unlike the notice, the tooltip keeps to fixed words and leaves out the installer's own error
    // text.
    EXPECT_EQ(label.toolTip(), QStringLiteral("Quillmere · download del modello non riuscito"));
}

}  // namespace
}  // namespace qxtest
