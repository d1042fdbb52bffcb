// The global shortcut on a real X server: the application, started on Xvfb with the xcb
// platform, grabs Ctrl+Alt+Space; xdotool presses it; the quick-search panel opens.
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
    EXPECT_TRUE(waitForLine(application, seen, "scorciatoia globale: pannello aperto", std::chrono::seconds(5)))
        << seen.toStdString();
}

}  // namespace
}  // namespace qxtest
