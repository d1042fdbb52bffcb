/*
 * Runs the whole application object inside the test process, with fakes in place of the search
 * panel, the toasts, the key grabber and the end of the process. A test stores its settings first,
 * calls launch(), then acts through the shell, the actions or the tray and looks at the windows
 * and at what the fakes recorded. Windows may come up a little after launch(), so tests spin the
 * event loop before judging. The last test needs no application and checks window placement as
 * plain geometry.
 */
#include "QuillmereViewsTests/App/ShellTestSupport.h"

#include "QuillmereApp/App/QuillmereApp.h"
#include "QuillmereApp/App/ShortcutRegistry.h"
#include "QuillmereApp/App/TrayIcon.h"
#include "QuillmereApp/Arrivals/ArrivalsView.h"
#include "QuillmereApp/Arrivals/HintedPillButton.h"
#include "QuillmereApp/Arrivals/PausedOrganizing.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace qxtest {

using namespace qxapp;
namespace {

struct FakePanel final : QuickSearchPanel {
    void show() override { ++shows; }
    void toggle() override { ++toggles; }
    // Nothing lowers the count, so the panel reads as shown from the first show() on; toggle()
    // does not change that.
    bool isShown() const override { return shows > 0; }
    int shows = 0;
    int toggles = 0;
};

struct FakeToasts final : ToastPanel {
    void show(const Toast& toast) override { shown.push_back(toast); }
    std::vector<Toast> shown;
};

// Accepts any chord and keeps the latest one. Tests emit its released() signal in place of a real
// key press.
struct FakeGrabber final : KeyGrabber {
    bool grab(const QKeySequence& keys) override {
        grabbed = keys;
        return true;
    }
    bool canGrab() const override { return true; }
    QKeySequence grabbed;
};

class QuillmereAppTest : public ShellTest {
protected:
    void TearDown() override {
        // The application goes first and the events it leaves behind are run next, while the base
        // fixture it was built on still stands.
        quillmere.reset();
        drainEvents();
        ShellTest::TearDown();
    }

    // Builds and starts the application from the settings stored so far. A test that launches
    // twice resets quillmere first: the assignment below constructs the new object before it
    // destroys the old one, so otherwise two would exist at once.
    QuillmereApp& launch(QStringList arguments = {}) {
        AppShell::Setup setup;
        setup.services = fakes.factory();
        setup.options = LaunchOptions::parse(QStringList{"quillmere"} + arguments);
        setup.grabber = [this] {
            auto grabber = std::make_unique<FakeGrabber>();
            // The local variable hides the member of the same name, hence "this->". The member
            // only observes; ownership passes to the caller with the return, as it does for the
            // panel and the toasts below.
            this->grabber = grabber.get();
            return grabber;
        };
        setup.quickSearch = [this](AppModel&) {
            auto made = std::make_unique<FakePanel>();
            panel = made.get();
            return made;
        };
        setup.toasts = [this](AppModel&) {
            auto made = std::make_unique<FakeToasts>();
            toasts = made.get();
            return made;
        };
        // Called where the process would end. It returns instead, so the test goes on and can look
        // at what was recorded.
        setup.exitProcess = [this] {
            ++exits;
            // What is on disk when the process would end.
            QFile file(settingsFile());
            // The file is read inside the callback because a read after it could also see settings
            // written too late. A file that cannot be opened gives an empty text, which fails the
            // check on its content.
            onDiskAtExit = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        quillmere = std::make_unique<QuillmereApp>(std::move(setup));
        quillmere->launch();
        return *quillmere;
    }
    bool visible(const QString& id) {
        // A window that does not exist gives null and counts as not visible, so callers need not
        // tell a missing window from a hidden one.
        QWidget* window = quillmere->window(id);
        return window && window->isVisible();
    }

    std::unique_ptr<QuillmereApp> quillmere;
    // These stay null until the application calls the matching factory, and the objects behind
    // them belong to it: after quillmere.reset() they must not be used until the next launch().
    FakePanel* panel = nullptr;
    FakeToasts* toasts = nullptr;
    FakeGrabber* grabber = nullptr;
    int exits = 0;
    QString onDiskAtExit;
};

TEST_F(QuillmereAppTest, OnboardingDoneOpensTheMainWindow) {
    set(AppSettings::onboardingDoneKey, true);
    launch();
    ASSERT_TRUE(spinUntil([&] { return visible("main"); }, std::chrono::seconds(2)));
    EXPECT_FALSE(visible("onboarding"));
    EXPECT_EQ(quillmere->window("main")->windowTitle(), "Quillmere");
    EXPECT_EQ(panel->shows, 0);
    // Compare the first-run test, where the same counter must stay at 0 while onboarding is open.
    EXPECT_EQ(quillmere->shell().app().indexingControl().lightIndexer().runsAsked(), 1u)
        << "the model started, with indexing after onboarding";
}

TEST_F(QuillmereAppTest, LoginLaunchAfterOnboardingOpensNothing) {
    set(AppSettings::onboardingDoneKey, true);
    launch({"--autostart"});
    EXPECT_TRUE(quillmere->shell().launchedAtLogin());
    // The condition is never true, so this is a plain wait of 400 ms that keeps the event loop
    // running. It gives a window that should not open the time to do so; without it the checks
    // below would pass too early.
    spinUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_FALSE(visible("main"));
    EXPECT_FALSE(visible("onboarding"));
    // The shortcut still works.
    ASSERT_NE(grabber, nullptr);
    // The panel answers to the release of the keys, and by toggle() rather than show().
    emit grabber->released();
    EXPECT_EQ(panel->toggles, 1);
}

TEST_F(QuillmereAppTest, FirstRunOpensOnboardingEvenAtLoginAndFinishingOpensMain) {
    // Each turn is a fresh start. The second one relies on finishOnboarding() not storing the done
    // flag by itself, since onboarding must come up again.
    for (const QStringList& arguments : {QStringList{}, QStringList{"--autostart"}}) {
        launch(arguments);
        ASSERT_TRUE(spinUntil([&] { return visible("onboarding"); }, std::chrono::seconds(2)))
            << arguments.join(' ').toStdString();
        EXPECT_FALSE(visible("main"));
        EXPECT_EQ(quillmere->shell().app().indexingControl().lightIndexer().runsAsked(), 0u)
            << "no indexing before onboarding";
        quillmere->shell().finishOnboarding();
        ASSERT_TRUE(spinUntil([&] { return visible("main"); }, std::chrono::seconds(2)));
        EXPECT_FALSE(visible("onboarding"));
        // The first application must be gone, with its pending events, before the next turn builds
        // another.
        quillmere.reset();
        drainEvents();
    }
}

TEST_F(QuillmereAppTest, SearchArgumentOpensThePanelAfterRouting) {
    set(AppSettings::onboardingDoneKey, true);
    launch({"--search"});
    // Checked without spinning: the panel is asked for before launch() returns.
    EXPECT_EQ(panel->shows, 1);
    // The panel alone: a main window coming up after it would take the focus and close it.
    spinUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_FALSE(visible("main"));
    // The button of the paused arrivals queue asks through the model.
    PausedOrganizing paused(quillmere->shell().app(), true);
    paused.searchButton()->click();
    EXPECT_EQ(panel->shows, 2);
    // The menu action calls show() as the button does, so the count goes from 2 to 3 even though
    // the panel already reads as shown.
    quillmere->searchAction()->trigger();
    EXPECT_EQ(panel->shows, 3);
}

TEST_F(QuillmereAppTest, ALaterLaunchHandsItsArgumentsOver) {
    set(AppSettings::onboardingDoneKey, true);
    launch({"--autostart"});
    // These arguments come without the program name, which launch() adds for its own.
    quillmere->shell().handleArguments({"--search"});
    EXPECT_EQ(panel->shows, 1);
    EXPECT_FALSE(visible("main"));
    // No arguments stands for an ordinary second launch, which opens the main window although this
    // instance started silently.
    quillmere->shell().handleArguments({});
    ASSERT_TRUE(spinUntil([&] { return visible("main"); }, std::chrono::seconds(2)));
    // Reopening while a window is shown opens nothing more and still answers true.
    QSignalSpy posted(&quillmere->shell().app().shellSignals(), &ShellSignals::openWindowRequested);
    EXPECT_TRUE(quillmere->shell().reopen());
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(posted.count(), 0);
}

TEST_F(QuillmereAppTest, OpenWindowBringsAnExistingWindowForwardWithoutAskingTheTray) {
    set(AppSettings::onboardingDoneKey, true);
    launch();
    ASSERT_TRUE(spinUntil([&] { return visible("main"); }, std::chrono::seconds(2)));
    // Counts requests to open a window. None may be posted while the main window exists, because
    // bringing it forward needs no request.
    QSignalSpy posted(&quillmere->shell().app().shellSignals(), &ShellSignals::openWindowRequested);
    quillmere->shell().openWindow("mai");  // ids match as substrings
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(posted.count(), 0);

    // A request with something other than a window id opens nothing; with one, that window.
    quillmere->window("main")->close();
    // Lets the close finish, so that a main window seen later was opened by the request.
    drainEvents();
    emit quillmere->shell().app().shellSignals().openWindowRequested(QStringLiteral("42"));
    drainEvents();
    EXPECT_FALSE(visible("main"));
    emit quillmere->shell().app().shellSignals().openWindowRequested(QStringLiteral("main"));
    // No events are run in between: the request is handled within the emit itself.
    EXPECT_TRUE(visible("main"));
}

TEST_F(QuillmereAppTest, ShortcutIsMigratedOnceAndGrabbed) {
    set(ShortcutRegistry::quickSearch, QStringLiteral("Alt+Space"));
    launch();
    // The old chord is replaced in the stored settings as well as in what is grabbed.
    EXPECT_EQ(ShortcutRegistry::shortcut(ShortcutRegistry::quickSearch), QKeySequence("Ctrl+Alt+Space"));
    EXPECT_EQ(grabber->grabbed, QKeySequence("Ctrl+Alt+Space"));
    // The second launch then starts from the stored settings alone. These also remember that the
    // migration has been done, so the same Alt+Space that was replaced above is now kept.
    quillmere.reset();

    set(ShortcutRegistry::quickSearch, QStringLiteral("Alt+Space"));  // recorded again by the user
    launch();
    EXPECT_EQ(ShortcutRegistry::shortcut(ShortcutRegistry::quickSearch), QKeySequence("Alt+Space"));
    quillmere->shell().shortcuts().store(ShortcutRegistry::quickSearch, QKeySequence("Ctrl+Alt+K"));
    EXPECT_EQ(grabber->grabbed, QKeySequence("Ctrl+Alt+K")) << "a new chord takes effect at once";
}

TEST_F(QuillmereAppTest, EachToastIsShownOnceAndOnlyTheNewest) {
    launch();
    AppModel& app = quillmere->shell().app();
    Toast first{qx::Uuid::random(), "File sistemato", "a.pdf", qx::Uuid::random()};
    app.setToast(first);
    // The toast stays set for the whole 700 ms and must still be shown just once.
    spinUntil([] { return false; }, std::chrono::milliseconds(700));
    ASSERT_EQ(toasts->shown.size(), 1u);
    Toast skipped{qx::Uuid::random(), "File sistemato", "b.pdf", std::nullopt};
    Toast newest{qx::Uuid::random(), "File sistemato", "c.pdf", std::nullopt};
    app.setToast(skipped);
    // No events run between the two calls, so the first toast is replaced before it can be shown.
    app.setToast(newest);
    spinUntil([] { return false; }, std::chrono::milliseconds(400));
    app.setToast(std::nullopt);
    spinUntil([] { return false; }, std::chrono::milliseconds(400));
    // The first toast and the newest make two; clearing the toast adds nothing.
    ASSERT_EQ(toasts->shown.size(), 2u);
    EXPECT_EQ(toasts->shown[1], newest);
}

TEST_F(QuillmereAppTest, QuittingWritesTheSettingsBeforeTheProcessEnds) {
    launch();
    quillmere->shell().app().settings().setAutoThreshold(0.85);
    quillmere->quitAction()->trigger();
    // The end is reached within the trigger, and once. The text checked next was read at that
    // moment.
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(onDiskAtExit.contains("autoThreshold=0.85")) << onDiskAtExit.toStdString();
}

TEST_F(QuillmereAppTest, MenuCommands) {
    launch();
    EXPECT_FALSE(quillmere->checkForUpdatesAction()->isEnabled()) << "no feed in this build";
    EXPECT_EQ(quillmere->undoLastAction()->shortcut(), QKeySequence("Ctrl+Alt+Z"));
    EXPECT_EQ(quillmere->searchAction()->shortcut(), QKeySequence("Ctrl+Alt+F"));
    const auto history = quillmere->shell().app().history();
    // The history is compared with its state from before the click, and the missing action must
    // not be reported as an error either.
    quillmere->undoLastAction()->trigger();  // nothing to undo: nothing changes
    EXPECT_EQ(quillmere->shell().app().history(), history);
    EXPECT_FALSE(quillmere->shell().app().lastError().has_value());
    quillmere->settingsAction()->trigger();
    EXPECT_TRUE(visible("settings"));
}

TEST_F(QuillmereAppTest, TrayClickDropsTheCompactArrivalsAndClosesIt) {
    set(AppSettings::onboardingDoneKey, true);
    // A login launch opens no main window, so the last check can tell whether the tray opened one.
    launch({"--autostart"});
    emit quillmere->trayIcon().activated();
    ASSERT_NE(quillmere->trayWindow(), nullptr);
    EXPECT_TRUE(quillmere->trayWindow()->isVisible());
    EXPECT_NE(quillmere->trayWindow()->findChild<ArrivalsView*>(), nullptr);
    EXPECT_TRUE(quillmere->trayWindow()->findChild<ArrivalsView*>()->isCompact());
    emit quillmere->trayIcon().activated();
    drainEvents();
    // After the second click the window may be hidden or already destroyed; both count as closed.
    EXPECT_TRUE(!quillmere->trayWindow() || !quillmere->trayWindow()->isVisible());
    EXPECT_FALSE(visible("main")) << "the tray window is not the main window";
}

TEST_F(QuillmereAppTest, TrayIconShowsProgressThenNewFiles) {
    set(AppSettings::onboardingDoneKey, true);
    launch();
    AppModel& app = quillmere->shell().app();
    TrayIcon& tray = quillmere->trayIcon();
    EXPECT_EQ(tray.text(), "");
    EXPECT_EQ(tray.accessibleLabel(), "Quillmere");

    auto record = qx::FileRecord::make(inbox + "/a.pdf", "a.pdf", qx::FileRecord::Status::proposed,
                                       qx::FileKind::document, qx::FileCategory::documents);
    record.proposedFolder = practice;
    ASSERT_TRUE(app.library().upsert(record));
    // The record was put straight into the library, so the model has to be told to read it again.
    app.refresh();
    // The two outputs follow different rules: the label for assistive tools counts the new file
    // even with organising off, while the visible number waits for the setting.
    EXPECT_EQ(tray.text(), "") << "organising off: no number";
    EXPECT_EQ(tray.accessibleLabel(), "Quillmere, 1 file nuovi");
    app.settings().setOrganizeEnabled(true);
    // Changing the setting is enough to update the number; no refresh() is needed.
    EXPECT_EQ(tray.text(), "1");
    app.indexingControl().lightReported(IndexingProgress{0, 0, 0});
    // The report reaches the model later, so the test waits for it. Progress then takes the place
    // of the file count: "1" becomes "0/0", even with nothing to index.
    ASSERT_TRUE(spinUntil([&] { return app.indexing().has_value(); }));
    EXPECT_EQ(tray.text(), "0/0");
    EXPECT_FALSE(tray.icon().isNull());
}

TEST_F(QuillmereAppTest, AMinimizedMainWindowComesBackFromALaunchAndFromTheTray) {
    set(AppSettings::onboardingDoneKey, true);
    launch();
    ASSERT_TRUE(spinUntil([&] { return visible("main"); }, std::chrono::seconds(2)));
    QWidget* main = quillmere->window("main");
    QAction* openFromTray = nullptr;
    // The entry is found by its visible text, so renaming it in the menu means changing it here.
    for (QAction* action : quillmere->trayMenu()->actions())
        if (action->text() == QStringLiteral("Apri Quillmere")) openFromTray = action;
    ASSERT_NE(openFromTray, nullptr);

    const std::function<void()> ways[] = {[&] { quillmere->shell().handleArguments({}); },
                                          [&] { openFromTray->trigger(); }};
    for (const auto& bringBack : ways) {
        // Adding the flag to the current state keeps any other state the window has, such as
        // maximized.
        main->setWindowState(main->windowState() | Qt::WindowMinimized);
        ASSERT_TRUE(main->isMinimized());
        bringBack();
        drainEvents();
        EXPECT_FALSE(main->isMinimized());
        EXPECT_TRUE(main->isVisible());
        EXPECT_EQ(quillmere->window("main"), main) << "the same window, not a second one";
    }
}

TEST_F(QuillmereAppTest, TheTrayMenuShowsOnlyShortcutsThatWorkThere) {
    launch();
    QStringList texts;
    for (QAction* action : quillmere->trayMenu()->actions()) {
        if (action->isSeparator()) continue;
        // Entries must carry no shortcut of their own. A chord shown beside one is part of its
        // text, after a tab, which Qt menus draw in the shortcut column.
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
        texts << action->text();
    }
    // The window's Ctrl+Alt+F is not shown; the global shortcut, which works anywhere, is.
    EXPECT_TRUE(texts.contains(QStringLiteral("Cerca…\tCtrl+Alt+Spazio"))) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.join('|').contains(QStringLiteral("Ctrl+Alt+F")));
    quillmere->shell().shortcuts().store(ShortcutRegistry::quickSearch, QKeySequence("Ctrl+Alt+K"));
    // The menu is not really opened here, so the signal that precedes opening is sent by hand; the
    // text must be up to date once it has been handled.
    emit quillmere->trayMenu()->aboutToShow();
    // The search entry is taken by position, so an entry added above it moves this index.
    EXPECT_EQ(quillmere->trayMenu()->actions()[1]->text(), QStringLiteral("Cerca…\tCtrl+Alt+K"));
    // The search action of the window keeps its own shortcut.
    EXPECT_EQ(quillmere->searchAction()->shortcut(), QKeySequence("Ctrl+Alt+F"));
}

TEST_F(QuillmereAppTest, TheSettingsWindowIsCentredOnTheMainWindowAndEscClosesIt) {
    set(AppSettings::onboardingDoneKey, true);
    launch();
    ASSERT_TRUE(spinUntil([&] { return visible("main"); }, std::chrono::seconds(2)));
    quillmere->settingsAction()->trigger();
    QWidget* settings = quillmere->window("settings");
    ASSERT_TRUE(settings && settings->isVisible());
    const QRect area = QuillmereApp::availableArea(settings);
    // The expected place comes from the same function the last test checks with fixed numbers.
    // What is tested here is that the window really uses it, with the centre of the main window.
    const QRect expected = QuillmereApp::fitted(settings->size(), area, quillmere->window("main")->geometry().center());
    EXPECT_EQ(settings->pos(), expected.topLeft());
    EXPECT_TRUE(area.contains(settings->geometry())) << "inside the screen";

    // In Qt a key handled as a shortcut works in the active window, so Esc is sent once the window
    // has become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    QTest::keyClick(settings, Qt::Key_Escape);
    drainEvents();
    EXPECT_FALSE(visible("settings"));
}

TEST(WindowPlacement, EveryWindowFitsTheAvailableAreaWithItsFrame) {
    // The expected values below depend on this allowance, which amounts to 40 px at the top and 8
    // px on each other side. Changing it means working them out again.
    const QMargins frame = QuillmereApp::frameAllowance;
    struct Case {
        QSize wanted;
        QRect available;
        std::optional<QPoint> centre;
        QRect expected;
    };
    // In the first case the height left is 740 - 40 - 8 = 692, and the left edge is 8 + (1350 -
    // 1160) / 2 = 103. In the third, centring on (100, 100) would put the corner at (-160, -100),
    // so it moves to (8, 40). In the last, the corner would be (1640, 860) and is pulled back to
    // 1920 - 8 - 520 = 1392 and 1080 - 8 - 400 = 672.
    const Case cases[] = {
        // 1366×768 with a 28-px panel: the main window's ideal height does not fit.
        {{1160, 745}, {0, 28, 1366, 740}, std::nullopt, {103, 68, 1160, 692}},
        // Room enough: the ideal size, centred.
        {{1160, 745}, {0, 0, 1920, 1080}, std::nullopt, {380, 183, 1160, 745}},
        // Centred on a window near a corner: moved back inside, frame included.
        {{520, 400}, {0, 0, 1920, 1080}, QPoint(100, 100), {8, 40, 520, 400}},
        {{520, 400}, {0, 0, 1920, 1080}, QPoint(1900, 1060), {1392, 672, 520, 400}},
    };
    for (const Case& c : cases) {
        const QRect placed = QuillmereApp::fitted(c.wanted, c.available, c.centre);
        EXPECT_EQ(placed, c.expected) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                      << placed.height();
        // Checks the rule apart from the listed numbers, so a new case with a wrong expected
        // rectangle outside the area fails here too.
        EXPECT_TRUE(c.available.marginsRemoved(frame).contains(placed));
    }
}

}  // namespace
}  // namespace qxtest
