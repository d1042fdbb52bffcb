// The first-run window: the folders offered and ticked, the choices written to the settings,
// the download started at most once, readable folders, the shortcut and the second show.
#include "QuillmereApp/Design/Controls/SymbolLabel.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/QuickSearchShortcut.h"
#include "QuillmereApp/Onboarding/FolderRow.h"
#include "QuillmereApp/Onboarding/OnboardingView.h"

#include "Support/AppModelTestSupport.h"
#include "Support/ViewSnapshots.h"

#include <QAbstractButton>
#include <QKeySequenceEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

using namespace qxapp;
using namespace qxtest;

namespace {

using Found = FolderScanner::Found;

// Runs the first-run window against a real app model, with the folder walk and the model installer
// replaced by fakes the test steers. A test makes the view, shows it, and calls answerScan() when
// the walk should end; until then the view stays in its scanning state. From there it ticks
// folders, goes on with next() and reads the outcome from the view, the stored settings and the
// fake installer. The folders in `found` also exist on disk, because step two checks whether they
// can be read.
class OnboardingTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // The desktop's own names of the user folders, as xdg-user-dirs writes them.
        writeFile(qgetenv("XDG_CONFIG_HOME").toStdString() + "/user-dirs.dirs",
                  "XDG_DOWNLOAD_DIR=\"$HOME/Download\"\nXDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\nXDG_PICTURES_DIR=\"$HOME/Immagini\"\n");
        for (const char* name : {"Download", "Scrivania", "Documenti", "Immagini", "Progetti"}) {
            fs::create_directories(inHome(name));
        }
        // Tests address these entries by position, so their order is part of the fixture. The last
        // two numbers are documents and photos, picked around the tick rule: Immagini has 19 files
        // and an unlisted name, so it starts unticked, while Progetti gets its tick from 1,234 + 5
        // = 1,239 files.
        found = {
            {QString::fromStdString(inHome("Download")), QStringLiteral("Download"),
             QStringLiteral("Dove arriva quasi tutto"), 0, 0},
            {QString::fromStdString(inHome("Scrivania")), QStringLiteral("Scrivania"), QString(), 3, 0},
            {QString::fromStdString(inHome("Documenti")), QStringLiteral("Documenti"), QString(), 1, 0},
            {QString::fromStdString(inHome("Immagini")), QStringLiteral("Immagini"),
             QStringLiteral("Foto e immagini salvate"), 0, 19},
            {QString::fromStdString(inHome("Progetti")), QStringLiteral("Progetti"),
             QStringLiteral("Nella tua cartella Home"), 1234, 5},
        };
    }
    void TearDown() override {
        fs::remove(qgetenv("XDG_CONFIG_HOME").toStdString() + "/user-dirs.dirs");  // outlives the home
        // The view holds a reference to the model, so it has to go before the base class takes the
        // model down.
        view.reset();
        // A test may end with a download under way, as the one that clicks «Riprova» does; it is
        // ended here so that none is left running when the base tears down.
        if (fakes.installer->running) fakes.installer->finish(qx::Status{});
        ModelTest::TearDown();
    }

    // A view whose folder walk answers with `found` once the test lets it.
    OnboardingView& makeView() {
        // Keeps a model the test has already made, so a test can install files first and call
        // make() itself.
        if (!model) make();
        view = std::make_unique<OnboardingView>(*model, [this](QObject*, std::function<void(std::vector<Found>)> done) {
            ++scans;
            answer = std::move(done);
        });
        return *view;
    }
    void answerScan() {
        // Calling an empty std::function throws, so a view that never asked for the walk fails
        // here with a plain message instead. The assertion leaves just this helper; the calling
        // test goes on.
        ASSERT_TRUE(answer);
        answer(found);
    }
    // Reads the stored value instead of asking the model, so the test sees what was really
    // written.
    QStringList storedSearchFolders() { return AppSettings::storedValue(AppSettings::searchFoldersKey).toStringList(); }
    // One flag for each folder in list order, so a single comparison covers both the ticks and the
    // order.
    std::vector<bool> ticks() const {
        std::vector<bool> out;
        for (const auto& c : view->folders()) out.push_back(c.selected);
        return out;
    }

    std::vector<Found> found;
    std::unique_ptr<OnboardingView> view;
    // The view's pending callback, empty until the view asks for its folders.
    std::function<void(std::vector<Found>)> answer;
    int scans = 0;
};

TEST_F(OnboardingTest, ScannedFoldersAreTickedByCountOrUsualName) {
    auto& v = makeView();
    v.show();
    EXPECT_TRUE(v.isScanning());
    EXPECT_FALSE(v.canContinue());
    answerScan();
    EXPECT_FALSE(v.isScanning());
    ASSERT_EQ(v.folders().size(), 5u);
    // Download, Scrivania and Documenti by name; Immagini has 19 files, Progetti 1,239.
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true, false, true}));
    EXPECT_EQ(OnboardingView::summary(found[0]), QStringLiteral("da controllare"));
    EXPECT_EQ(OnboardingView::summary(found[2]), QStringLiteral("1 documenti"));
    EXPECT_EQ(OnboardingView::summary(found[3]), QStringLiteral("19 immagini"));
    // The thousands are grouped with a dot in the Italian way, and the two counts are joined by a
    // middle dot; the summaries above name one kind alone because the other is zero.
    EXPECT_EQ(OnboardingView::summary(found[4]), QStringLiteral("1.234 documenti · 5 immagini"));
    const auto rows = v.findChildren<FolderRow*>();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0]->summary(), QStringLiteral("da controllare"));
    saveSnapshots(&v, "onboarding-folders");
}

TEST_F(OnboardingTest, ContinueFollowsTheTicksAndAddingAListedFolderChangesNothing) {
    auto& v = makeView();
    v.show();
    answerScan();
    // Loops over a copy, so the loop does not depend on what choose() does to the view's own list.
    for (const auto& c : std::vector<FolderChoice>(v.folders())) v.choose(c.id, false);
    EXPECT_FALSE(v.canContinue());
    v.addFolder(found[3].path);  // listed and unticked: stays so
    EXPECT_EQ(v.folders().size(), 5u);
    EXPECT_FALSE(v.folders()[3].selected);
    const std::string extra = inHome("Archivio/2019");
    fs::create_directories(extra);
    // The trailing slash is there on purpose: the row must still be named 2019 after the last part
    // of the path, and its note must show the path without the slash.
    v.addFolder(QString::fromStdString(extra) + QStringLiteral("/"));
    ASSERT_EQ(v.folders().size(), 6u);
    EXPECT_EQ(v.folders().back().name, QStringLiteral("2019"));
    EXPECT_EQ(v.folders().back().note, QString::fromStdString(extra));
    EXPECT_TRUE(v.folders().back().selected);
    EXPECT_TRUE(v.canContinue());
    EXPECT_TRUE(v.findChildren<FolderRow*>().back()->summary().isEmpty()) << "an added folder shows no count";
}

TEST_F(OnboardingTest, ContinueWritesTheTickedFoldersInOrderAndStartsOneDownload) {
    auto& v = makeView();
    v.show();
    answerScan();
    // The walk leaves the ticks at yes, yes, yes, no, yes. Unticking entry 1 and ticking entry 3
    // gives entries 0, 2, 3 and 4, which is the list expected in the settings below.
    v.choose(found[1].path, false);
    v.choose(found[3].path, true);
    // The folders to search and the folders to watch are separate settings; going on may write the
    // first and must leave the second as it was.
    const QStringList watchedBefore = model->settings().watchedFolderPaths();
    v.next();
    EXPECT_EQ(v.step(), 2);
    EXPECT_EQ(storedSearchFolders(), (QStringList{found[0].path, found[2].path, found[3].path, found[4].path}));
    ASSERT_TRUE(fakes.installer->waitRunning()) << "missing models are fetched";
    EXPECT_TRUE(model->modelState().isDownloading());
    EXPECT_EQ(model->settings().watchedFolderPaths(), watchedBefore);
    EXPECT_FALSE(model->settings().onboardingDone());

    // 550 of 1,100 million bytes is a fraction of 0.5, comfortably past the 0.4 waited for. The
    // wait is needed because the progress does not have to reach the model state within this call.
    fakes.installer->progress(550'000'000, 1'100'000'000);
    EXPECT_TRUE(spinUntil([&] { return model->modelState().fraction() > 0.4; }));
    EXPECT_TRUE(v.modelStatusText().contains(QStringLiteral(" di ")));

    fakes.clock->advance(AppModel::minimumAttempt);  // the attempt has been on screen long enough
    fakes.installer->finish(qx::Error("Download non riuscito."));
    EXPECT_TRUE(spinUntil([&] { return model->modelState().kind() == ModelState::Case::failed; }));
    EXPECT_EQ(v.modelStatusText(), model->modelState().message());
    // The button is found by its object name, so renaming that object breaks the test even if the
    // text on screen stays the same.
    auto* retry = v.findChild<QAbstractButton*>(QStringLiteral("riprova"));
    ASSERT_TRUE(retry);
    retry->click();
    // «Riprova» shows at once that it is trying: the progress line replaces the failure.
    EXPECT_TRUE(model->modelState().isDownloading());
    EXPECT_TRUE(v.modelStatusText().startsWith(QStringLiteral("Scarico il modello"))) << v.modelStatusText().toStdString();
    ASSERT_TRUE(fakes.installer->waitRunning()) << "a failed download can be tried again";
    EXPECT_TRUE(v.canContinue()) << "Inizia is enabled whatever the model state";

    // The spy has to exist before next() is called, since it records just the signals sent after
    // it was made. This second next() ends the first run, and the done flag, still false after
    // step one, is expected in the settings now.
    QSignalSpy done(&v, &OnboardingView::done);
    v.next();
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(settingsValue::toBool(AppSettings::storedValue(AppSettings::onboardingDoneKey), false));
}

TEST_F(OnboardingTest, OnAShortScreenTheFolderListGivesUpRowsAndTheButtonStays) {
    // Twelve more folders make 17 rows, enough for the list to have height to give up when the
    // limit comes down.
    for (int i = 0; i < 12; ++i) {
        const std::string folder = inHome("Cartella " + std::to_string(i));
        fs::create_directories(folder);
        found.push_back({QString::fromStdString(folder), QString::fromStdString("Cartella " + std::to_string(i)),
                         QString(), 30 + i, 0});
    }
    auto& v = makeView();
    v.show();
    answerScan();
    // Lets the rows be laid out before the size hint is read; the limit is computed from it and
    // would otherwise rest on an unfinished layout.
    drainEvents();
    // A screen 100 px shorter than the view wants (the first-run window was 787 px tall on a
    // 768-px screen): the list scrolls more, and the whole view, bottom bar included, fits.
    const int limit = v.sizeHint().height() - 100;
    v.setHeightLimit(limit);
    drainEvents();
    EXPECT_LE(v.sizeHint().height(), limit);
    // A limit no list can meet leaves it at about three rows, never at nothing.
    v.setHeightLimit(200);
    auto* scroll = v.findChild<QScrollArea*>(QStringLiteral("folderScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GE(scroll->height(), 150);
}

TEST_F(OnboardingTest, ReadyModelsAreNotDownloadedAgain) {
    // The model has to be on disk before make(), because the state is expected to be ready
    // straight after it. makeView() then reuses this model.
    installModel(qx::ModelCatalog::embedder);
    make();
    ASSERT_TRUE(model->modelState().isReady());
    auto& v = makeView();
    v.show();
    answerScan();
    v.next();
    // Gives a wrongly queued download the chance to start, so that finding the installer idle
    // means something.
    drainEvents();
    EXPECT_FALSE(fakes.installer->running);
    EXPECT_TRUE(model->modelState().isReady());
    EXPECT_EQ(v.modelStatusText(), QStringLiteral("Modello pronto, sul tuo computer"));
}

TEST_F(OnboardingTest, ShowingTheWindowAgainKeepsTheListAndTheTicks) {
    auto& v = makeView();
    v.show();
    answerScan();
    // Unticks a folder that a new walk would tick again by name, and adds one that no walk
    // reports: both changes would be lost if the second show rebuilt the list.
    v.choose(found[0].path, false);
    v.addFolder(QString::fromStdString(home()));
    const auto before = v.folders();
    v.hide();
    v.show();
    drainEvents();
    EXPECT_EQ(scans, 1) << "the folders are looked for once";
    EXPECT_EQ(v.folders(), before);
}

TEST_F(OnboardingTest, AFolderAddedDuringTheWalkSurvivesItsAnswer) {
    auto& v = makeView();
    v.show();
    v.addFolder(QString::fromStdString(home()));
    answerScan();
    ASSERT_EQ(v.folders().size(), 6u);
    EXPECT_EQ(v.folders().back().path, QString::fromStdString(home()));
}

TEST_F(OnboardingTest, StepTwoTellsUnreadableFoldersAndRecordsTheShortcut) {
    auto& v = makeView();
    v.show();
    answerScan();
    // Removed after the walk has answered, so Progetti is still listed and ticked while its path
    // no longer exists when step two looks.
    fs::remove_all(inHome("Progetti"));
    v.next();
    EXPECT_TRUE(OnboardingView::isReadable(found[0].path));
    EXPECT_FALSE(OnboardingView::isReadable(found[4].path));
    QStringList texts;
    for (QWidget* w : v.findChildren<QWidget*>()) {
        // The state of each row is read from the accessible names, the same words a screen reader
        // gets, so the test does not depend on how the row is drawn.
        if (!w->accessibleName().isEmpty()) texts << w->accessibleName();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Progetti, non ancora leggibile")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Download, leggibile")));
    // The symbol of a row carries the folder's path as its object name. It is looked up anew on
    // each call, so a row rebuilt by a later show is found too.
    auto symbolOf = [&](const QString& path) { return v.findChild<SymbolLabel*>(path); };
    ASSERT_TRUE(symbolOf(found[4].path));
    EXPECT_EQ(symbolOf(found[4].path)->symbolName(), QStringLiteral("circle")) << "grey circle, no warning";
    EXPECT_EQ(symbolOf(found[4].path)->role(), Palette::Role::textSecondary);
    EXPECT_EQ(symbolOf(found[0].path)->symbolName(), QStringLiteral("checkmark.circle.fill"));
    for (TextLabel* label : v.findChildren<TextLabel*>())
        EXPECT_FALSE(label->fullText().contains(QStringLiteral("non riesco"))) << "no new words on screen";
    saveSnapshots(&v, "onboarding-permissions");

    // Shown again after the folder came back, the step checks again.
    fs::create_directories(inHome("Progetti"));
    v.hide();
    v.show();
    ASSERT_TRUE(symbolOf(found[4].path));
    EXPECT_EQ(symbolOf(found[4].path)->symbolName(), QStringLiteral("checkmark.circle.fill"));

    EXPECT_EQ(OnboardingView::storedShortcut(), QuickSearchShortcut::defaultKeys());
    auto* recorder = v.findChild<QKeySequenceEdit*>();
    ASSERT_TRUE(recorder);
    QSignalSpy announced(&model->shellSignals(), &ShellSignals::quickSearchShortcutChanged);
    recorder->setKeySequence(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
    // Setting the sequence from code does not send editingFinished, which Qt ties to the end of
    // the user's typing, so the test sends it by hand.
    emit recorder->editingFinished();
    EXPECT_EQ(AppSettings::storedValue(AppSettings::quickSearchShortcutKey).toString(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(OnboardingView::storedShortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
    EXPECT_EQ(announced.count(), 1) << "the hints that name the shortcut are told";

    // An empty recording counts as no choice: the stored shortcut stays, no announcement goes out,
    // and the field is filled again with the shortcut in force.
    recorder->clear();
    emit recorder->editingFinished();
    EXPECT_EQ(OnboardingView::storedShortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
    EXPECT_EQ(announced.count(), 1) << "nothing new was recorded";
    EXPECT_EQ(recorder->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K)) << "the kept one is shown";
}

TEST_F(OnboardingTest, BytesAreWrittenAsDoneOfTotal) {
    // Half of 1,100,000,000 bytes is 550,000,000, written as 550 MB in decimal units, and the
    // total takes a comma as 1,1 GB. The second case covers a download whose total is zero.
    EXPECT_EQ(OnboardingView::bytesText(0.5, 1'100'000'000), QStringLiteral("550 MB di 1,1 GB"));
    EXPECT_EQ(OnboardingView::bytesText(0, 0), QStringLiteral("Zero KB di Zero KB"));
}

}  // namespace
