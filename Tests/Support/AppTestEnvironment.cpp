#include "Support/AppTestEnvironment.h"

#include "QuillmereApp/Model/AppSettings.h"

#include <QSettings>
#include <QThread>
#include <QThreadPool>

#ifdef QX_TEST_WIDGETS
#include <QApplication>
#include <QLocale>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace qxtest {

namespace {

// Made before main() runs, so that nothing reads the real HOME first, and removed at exit.
const TempFolder homeFolder;

std::string makeHome() {
    const std::string root = homeFolder.path().string();
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (root + "/.local/state").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root + "/.system-share").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root + "/.system-config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The downloader must never reach the real hub from a test.
    setenv("QUILLMERE_HUB_URL", "http://127.0.0.1:9", 1);
    return root;
}

const std::string homePath = makeHome();

QString currentSettingsFile;

// The store a child process opens (organisation and application "Quillmere" in the HOME):
// tests that start the application write it, and leave it empty for the next.
void clearChildSettings() {
    QSettings store(QStringLiteral("Quillmere"), QStringLiteral("Quillmere"));
    store.clear();
    store.sync();
}

// Each test gets a store of its own in a new file: nothing one test wrote is seen by the next,
// and no store that is being replaced can write into the new one's file.
void useFreshSettings() {
    static int made = 0;
    currentSettingsFile = QString::fromStdString(home()) + QStringLiteral("/.config/QuillmereTests/settings-") +
                          QString::number(++made) + QStringLiteral(".ini");
    qxapp::AppSettings::useStore(std::make_unique<QSettings>(currentSettingsFile, QSettings::IniFormat));
}

}  // namespace

const std::string& home() {
    return homePath;
}

QString settingsFile() {
    return currentSettingsFile;
}

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "QuillmereTests";
    static char* argv[] = {name, nullptr};
#ifdef QX_TEST_WIDGETS
    // Widget tests draw with Italian formats whatever the machine's locale.
    static QCoreApplication* instance = [] {
        QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
        return new QApplication(argc, argv);
    }();
#else
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
#endif
    return *instance;
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    app();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void drainEvents() {
    app();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void AppTest::SetUp() {
    app();
    clearChildSettings();
    useFreshSettings();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home(), ec)) {
        if (entry.path().filename() == ".config") continue;
        fs::remove_all(entry.path(), ec);
    }
    fs::create_directories(home() + "/.local/share", ec);
}

void AppTest::TearDown() {
    // No worker of one test may still run in the next one, or at exit, when Qt's globals go.
    QThreadPool::globalInstance()->waitForDone(30000);
    drainEvents();
    clearChildSettings();
    useFreshSettings();
}

}  // namespace qxtest
