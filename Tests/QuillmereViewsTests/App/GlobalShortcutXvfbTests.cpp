// The application on a real X server (Xvfb, the xcb platform): the global shortcut, pressed
// with xdotool, opens the quick-search panel whatever window has the focus; and, with a window
// manager running (openbox), a cold "--search" shows the panel alone and a second launch
// brings a minimized main window back.
#include "QuillmereViewsTests/App/ApplicationProcess.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace qxtest {

namespace {

class XvfbTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        xvfb = QStandardPaths::findExecutable("Xvfb");
        xdotool = QStandardPaths::findExecutable("xdotool");
        if (xvfb.isEmpty() || xdotool.isEmpty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        // Xvfb picks a free display itself and writes its number to standard output, so tests
        // running side by side never meet on one display.
        server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        ASSERT_TRUE(server.waitForStarted(5000));
        QByteArray number;
        ASSERT_TRUE(spinUntil(
            [&] {
                server.waitForReadyRead(50);
                number += server.readAllStandardOutput();
                return number.contains('\n');
            },
            std::chrono::seconds(10)))
            << "Xvfb did not come up";
        display = ":" + QString::fromLatin1(number.trimmed());
    }
    void TearDown() override {
        for (QProcess* process : {&application, &manager, &server}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
        AppTest::TearDown();
    }

    // Starts openbox on the display and waits until it manages windows; false when it is not
    // installed (the caller skips).
    bool startWindowManager() {
        const QString openbox = QStandardPaths::findExecutable("openbox");
        if (openbox.isEmpty() || QStandardPaths::findExecutable("xprop").isEmpty()) return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        // The window manager finds its theme and settings in the system's places, which the
        // tests' environment hides; without a theme it quits soon after starting.
        environment.insert("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
        environment.insert("XDG_CONFIG_DIRS", "/etc/xdg");
        manager.setProcessEnvironment(environment);
        manager.setStandardInputFile(QProcess::nullDevice());
        manager.setStandardOutputFile(QProcess::nullDevice());
        manager.setStandardErrorFile(QProcess::nullDevice());
        // A window manager started while the display is still settling may give up: it gets
        // another try.
        for (int attempt = 0; attempt < 3; ++attempt) {
            manager.start(openbox, {"--sm-disable"});
            if (!manager.waitForStarted(5000)) return false;
            const bool managing = spinUntil(
                [&] {
                    return manager.state() == QProcess::NotRunning ||
                           x("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
                },
                std::chrono::seconds(10));
            if (managing && manager.state() == QProcess::Running) return true;
            manager.kill();
            manager.waitForFinished(2000);
        }
        return false;
    }

    // Runs an X client on the display; its standard output.
    QString x(const QString& program, const QStringList& arguments) {
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        client.setProcessEnvironment(environment);
        client.start(QStandardPaths::findExecutable(program), arguments);
        client.waitForFinished(5000);
        return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    }

    void startApplication(const QStringList& arguments) {
        {
            QSettings store(QStringLiteral("Quillmere"), QStringLiteral("Quillmere"));
            store.setValue("onboardingDone", true);
            store.sync();
        }
        QProcessEnvironment environment = applicationEnvironment("xcb");
        environment.insert("DISPLAY", display);
        environment.insert("QT_LOGGING_RULES", "quillmere.shell.info=true\nio.quillmere.ricerca.info=true");
        application.setProcessEnvironment(environment);
        application.start(QStringLiteral(QX_QUILLMERE_BINARY), arguments);
        ASSERT_TRUE(application.waitForStarted(5000));
    }

    void pressShortcut() {
        QProcess press;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        press.setProcessEnvironment(environment);
        press.start(xdotool, {"key", "--clearmodifiers", "ctrl+alt+space"});
        ASSERT_TRUE(press.waitForFinished(5000));
    }

    QString xvfb, xdotool, display;
    QProcess server, manager, application;
};

TEST_F(XvfbTest, PressingTheGlobalShortcutReachesTheApplication) {
    {
        QSettings store(QStringLiteral("Quillmere"), QStringLiteral("Quillmere"));
        store.setValue("onboardingDone", true);
        store.sync();
    }
    QProcessEnvironment environment = applicationEnvironment("xcb");
    environment.insert("DISPLAY", display);
    application.setProcessEnvironment(environment);
    application.start(QStringLiteral(QX_QUILLMERE_BINARY), {});
    ASSERT_TRUE(application.waitForStarted(5000));
    QByteArray seen;
    ASSERT_TRUE(waitForLine(application, seen, "scorciatoia globale attiva")) << seen.toStdString();

    QProcess press;
    press.setProcessEnvironment(environment);
    press.start(xdotool, {"key", "--clearmodifiers", "ctrl+alt+space"});
    ASSERT_TRUE(press.waitForFinished(5000));
    EXPECT_TRUE(waitForLine(application, seen, "scorciatoia globale: pannello aperto", std::chrono::seconds(5)))
        << seen.toStdString();
}

TEST_F(XvfbTest, TheShortcutWorksWhileAQuillmereWindowHasTheFocus) {
    if (!startWindowManager()) GTEST_SKIP() << "no window manager (openbox, xprop)";
    startApplication({});
    QByteArray seen;
    ASSERT_TRUE(waitForLine(application, seen, "scorciatoia globale attiva")) << seen.toStdString();
    ASSERT_TRUE(waitForLine(application, seen, "finestra principale mostrata")) << seen.toStdString();
    ASSERT_TRUE(spinUntil([&] { return x("xdotool", {"getactivewindow", "getwindowname"}) == "Quillmere"; },
                          std::chrono::seconds(10)))
        << "the main window should have the focus, not " << x("xdotool", {"getactivewindow", "getwindowname"}).toStdString();

    pressShortcut();
    EXPECT_TRUE(waitForLine(application, seen, "scorciatoia globale: pannello aperto", std::chrono::seconds(5)))
        << seen.toStdString();
}

TEST_F(XvfbTest, AColdSearchShowsThePanelAloneAndItStaysOpen) {
    if (!startWindowManager()) GTEST_SKIP() << "no window manager (openbox, xprop)";
    startApplication({"--search"});
    QByteArray seen;
    ASSERT_TRUE(waitForLine(application, seen, "pannello visibile: 1")) << seen.toStdString();
    // Long past the 0.2 s at which a main window would have come up and taken the focus.
    waitForLine(application, seen, "pannello chiuso", std::chrono::milliseconds(1500));
    EXPECT_FALSE(seen.contains("pannello chiuso")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("finestra principale mostrata")) << seen.toStdString();
    EXPECT_EQ(x("xdotool", {"getactivewindow", "getwindowname"}), "Ricerca rapida di Quillmere");
}

TEST_F(XvfbTest, ASecondLaunchRestoresAMinimizedMainWindow) {
    if (!startWindowManager()) GTEST_SKIP() << "no window manager (openbox, xprop)";
    startApplication({});
    QByteArray seen;
    ASSERT_TRUE(waitForLine(application, seen, "finestra principale mostrata")) << seen.toStdString();
    QString window;
    ASSERT_TRUE(spinUntil(
        [&] {
            window = x("xdotool", {"search", "--onlyvisible", "--name", "^Quillmere$"}).section(u'\n', 0, 0);
            return !window.isEmpty();
        },
        std::chrono::seconds(10)));
    auto state = [&] { return x("xprop", {"-id", window, "WM_STATE"}); };
    x("xdotool", {"windowminimize", "--sync", window});
    ASSERT_TRUE(spinUntil([&] { return state().contains("Iconic"); }, std::chrono::seconds(5))) << state().toStdString();

    QProcess second;
    QProcessEnvironment environment = applicationEnvironment("xcb");
    environment.insert("DISPLAY", display);
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(QX_QUILLMERE_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(10000)) << "the second launch hands off and ends";
    EXPECT_TRUE(spinUntil([&] { return state().contains("Normal"); }, std::chrono::seconds(5))) << state().toStdString();
    EXPECT_TRUE(spinUntil([&] { return x("xdotool", {"getactivewindow"}) == window; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace qxtest
