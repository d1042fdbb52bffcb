// The global shortcut on a real X server: the application, started on Xvfb with the xcb
// platform, grabs Ctrl+Alt+Space; xdotool presses it; the application reports the release.
#include "QuillmereViewsTests/App/ApplicationProcess.h"

#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

namespace qxapp::apptest {
namespace {

class XvfbTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        xvfb = QStandardPaths::findExecutable("Xvfb");
        xdotool = QStandardPaths::findExecutable("xdotool");
        if (xvfb.isEmpty() || xdotool.isEmpty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        // A display number nobody uses: no lock file and no socket.
        for (int number = 91; number < 140 && display.isEmpty(); ++number) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) &&
                !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                display = QStringLiteral(":%1").arg(number);
        }
        if (display.isEmpty()) GTEST_SKIP() << "no free X display number";
        server.start(xvfb, {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        ASSERT_TRUE(server.waitForStarted(5000));
        const QString socket = "/tmp/.X11-unix/X" + display.mid(1);
        ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(socket); }, std::chrono::seconds(10)))
            << "Xvfb did not come up";
    }
    void TearDown() override {
        for (QProcess* process : {&application, &server}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
        AppTest::TearDown();
    }

    QString xvfb, xdotool, display;
    QProcess server, application;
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
    EXPECT_TRUE(waitForLine(application, seen, "scorciatoia globale\n", std::chrono::seconds(5))) << seen.toStdString();
}

}  // namespace
}  // namespace qxapp::apptest
