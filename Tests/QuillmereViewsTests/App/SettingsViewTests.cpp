/*
 * Drives the settings window through its real controls and checks what each action leaves behind
 * in the stored settings, on disk and in the model. The fixture installs the models and builds the
 * model first; a test then puts a SettingsView over that model's settings, clicks or moves a
 * control and reads the result back. Whether a change went further than the settings is measured
 * by reactions(), so a baseline is taken just before the action and compared after it. The last
 * test works on the autostart file alone, without a window.
 */
#include "QuillmereViewsTests/App/ShellTestSupport.h"

#include "QuillmereApp/App/AutostartEntry.h"
#include "QuillmereApp/App/SettingsView.h"
#include "QuillmereApp/App/ShortcutRecorder.h"
#include "QuillmereApp/App/Updater.h"

#include "Support/ViewSnapshots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>

namespace qxtest {

using namespace qxapp;
namespace {

class SettingsViewTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        make();
    }
    // Every settings change that reaches the model starts search indexing once.
    int reactions() const { return int(model->indexingControl().lightIndexer().runsAsked()); }
    // Built from two null strings, it gives the view no feed, which is why automaticUpdates() is
    // null below.
    Updater noUpdates{QString(), QString()};
};

TEST_F(SettingsViewTest, OpeningWritesNothingAndRunsNoChangeAction) {
    set(AppSettings::autoThresholdKey, 0.95);
    set(AppSettings::autoModeKey, true);
    // SetUp already built a model before these two values were set, so it is built again. The spy
    // and the baseline come after this, leaving only what opening the window does to be counted.
    make();
    QSignalSpy written(&model->settings(), &AppSettings::settingChanged);
    const int before = reactions();
    SettingsView view(model->settings(), *model, nullptr, noUpdates);
    view.show();
    EXPECT_EQ(written.count(), 0);
    EXPECT_EQ(reactions(), before);
    // 0.95 is the fourth of the five stops 0.80, 0.85, 0.90, 0.95 and 1.00, hence position 3.
    EXPECT_EQ(view.threshold()->value(), 3);
    EXPECT_TRUE(view.threshold()->isEnabled());
    EXPECT_EQ(view.tabs()->count(), 4);
    EXPECT_EQ(view.tabs()->tabText(0), "Generale");
    EXPECT_EQ(view.tabs()->tabText(3), "Informazioni");
    EXPECT_EQ(view.generalRows(), 6) << "no update switch without a feed";
    EXPECT_EQ(view.automaticUpdates(), nullptr);
    EXPECT_NE(view.recorder()->hint(), nullptr) << "offscreen cannot grab: the desktop way is explained";
    saveSnapshots(&view, "settings-general");
}

TEST_F(SettingsViewTest, ThresholdStoresTheExactStopsOnlyInAutomaticMode) {
    SettingsView view(model->settings(), *model, nullptr, noUpdates);
    EXPECT_FALSE(view.threshold()->isEnabled());
    view.autoMode()->click();
    EXPECT_TRUE(model->settings().autoMode());
    EXPECT_TRUE(view.threshold()->isEnabled());
    const double stops[] = {0.80, 0.85, 0.90, 0.95, 1.00};
    // A slider signals only when its value changes, so each position differs from the one before
    // it.
    for (int k : {0, 1, 3, 4, 2}) {
        view.threshold()->setValue(k);
        // Compared exactly: a stop computed as 0.80 plus k times 0.05 could differ from the
        // literal in its last bit.
        EXPECT_EQ(model->settings().autoThreshold(), stops[k]) << k;
        EXPECT_EQ(AppSettings::storedValue(AppSettings::autoThresholdKey).toDouble(), stops[k]);
    }
    // 0.87 goes to 0.85, the nearest stop, at position 1; 1.5 lies past the end and is held at the
    // last position, 4.
    EXPECT_EQ(SettingsView::stopOf(0.87), 1);
    EXPECT_EQ(SettingsView::stopOf(1.5), 4);
}

TEST_F(SettingsViewTest, OnlyNamingAndPracticeChangesReachTheModel) {
    SettingsView view(model->settings(), *model, nullptr, noUpdates);
    int expected = reactions();
    view.language()->setCurrentIndex(1);
    EXPECT_EQ(model->settings().language(), qx::NamingLanguage::english);
    EXPECT_EQ(reactions(), ++expected);
    view.renameClearNames()->click();
    EXPECT_TRUE(model->settings().renameClearNames());
    EXPECT_EQ(reactions(), ++expected);
    view.autoMode()->click();
    view.threshold()->setValue(4);
    EXPECT_EQ(reactions(), expected) << "automatic mode and threshold are read when needed";
    // Practice mode starts on here, so this click turns it off.
    view.testMode()->click();  // off: nothing dropped
    EXPECT_FALSE(model->settings().testMode());
    EXPECT_EQ(reactions(), ++expected);
}

TEST_F(SettingsViewTest, PracticeModeKeepsOnlyWatchedFoldersInsideThePracticeFolder) {
    namespace fs = std::filesystem;
    const std::string downloads = inHome("Downloads");
    const std::string beside = inHome("Quillmere-Prova-bis");
    const std::string link = inHome("Collegamento");
    fs::create_directories(downloads);
    fs::create_directories(beside);
    // The link's own path lies next to Downloads, outside the practice folder, but it leads to the
    // inbox inside. Keeping it below means that links are resolved before folders are compared.
    fs::create_directory_symlink(inbox, link);
    // Off first, so that all five folders are stored and the later click switches the mode on.
    model->settings().setTestMode(false);
    const QStringList watched{QString::fromStdString(inbox), QString::fromStdString(downloads),
                              QString::fromStdString(link), QString::fromStdString(beside),
                              QString::fromStdString(practice)};
    model->settings().setWatchedFolderPaths(watched);

    SettingsView view(model->settings(), *model, nullptr, noUpdates);
    const int before = reactions();
    view.testMode()->click();
    EXPECT_TRUE(model->settings().testMode());
    EXPECT_EQ(
        model->settings().watchedFolderPaths(),
        QStringList({QString::fromStdString(inbox), QString::fromStdString(link), QString::fromStdString(practice)}));
    // The mode change and the shortened folder list together start indexing once, not twice.
    EXPECT_EQ(reactions(), before + 1);

    view.testMode()->click();  // off again: nothing comes back
    EXPECT_EQ(model->settings().watchedFolderPaths().size(), 3);
}

TEST_F(SettingsViewTest, LoginSwitchWritesAndRemovesTheAutostartEntry) {
    const QString entry = AutostartEntry::entryPath();
    EXPECT_EQ(entry, QString::fromStdString(home()) + "/.config/autostart/quillmere.desktop");
    // The space in the path makes the quotes in the Exec line necessary; unquoted, the command
    // would split at it.
    AutostartEntry item(QStringLiteral("/opt/Quill mere/bin/quillmere"));
    SettingsView view(model->settings(), *model, nullptr, noUpdates, item);
    EXPECT_FALSE(view.autostartSwitch()->isChecked());
    const int before = reactions();
    view.autostartSwitch()->click();
    ASSERT_TRUE(QFile::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("Exec=\"/opt/Quill mere/bin/quillmere\" --autostart\n")) << text.toStdString();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(reactions(), before);

    view.autostartSwitch()->click();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(item.isEnabled());
}

TEST(AutostartEntry, AnEntrySwitchedOffByTheDesktopReadsOff) {
    qxtest::app();
    ASSERT_TRUE(AutostartEntry(QStringLiteral("/usr/bin/quillmere")).setEnabled(true));
    QFile file(AutostartEntry::entryPath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    // Closing flushes the buffered line, which must be in the file before isEnabled() reads it.
    file.close();
    EXPECT_FALSE(AutostartEntry().isEnabled());
    // An entry that already reads off must still be deleted when switched off, not skipped as
    // done.
    EXPECT_TRUE(AutostartEntry().setEnabled(false));
    EXPECT_FALSE(QFile::exists(AutostartEntry::entryPath()));
}

}  // namespace
}  // namespace qxtest
