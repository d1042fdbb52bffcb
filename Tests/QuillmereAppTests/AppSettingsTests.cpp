/*
 * Checks that settings read from an INI file give sensible values whether a key is absent, well
 * formed or loosely typed, and that assignments reach the disk. The tests use two views of one
 * file: the AppSettings object under test and a plain QSettings beside it, which plants raw values
 * beforehand or reads back what was written. Because both buffer, sync() has to come between
 * writing through one and reading through the other. Signals are checked apart from writes, since
 * an assignment may cause the second without the first.
 */
#include "QuillmereApp/Model/AppSettings.h"
#include "Support/AppTestEnvironment.h"

#include <QSettings>
#include <QStandardPaths>

#include <memory>

using qxapp::AppSettings;

namespace {

class AppSettingsTest : public qxtest::AppTest {
protected:
    void SetUp() override {
        // The base set-up comes first, so the test environment is in place before the settings
        // file is opened.
        AppTest::SetUp();
        store_ = std::make_unique<QSettings>(qxtest::settingsFile(), QSettings::IniFormat);
    }
    // The file of the store the application was given, opened beside it.
    QSettings& store() { return *store_; }
    // What a fresh process would read from disk now.
    QVariant onDisk(const char* key) {
        // Exchanges pending changes with the file before a new QSettings object reads the key.
        store().sync();
        return QSettings(qxtest::settingsFile(), QSettings::IniFormat).value(key);
    }
    std::unique_ptr<QSettings> store_;
};

TEST_F(AppSettingsTest, FreshSettingsGiveTheRegisteredDefaultsWithoutWritingThem) {
    AppSettings settings;
    EXPECT_TRUE(settings.testMode());
    EXPECT_FALSE(settings.onboardingDone());
    EXPECT_TRUE(settings.watchedFolderPaths().isEmpty());
    EXPECT_TRUE(settings.organizedRootPath().isEmpty());
    EXPECT_EQ(settings.language(), qx::NamingLanguage::italian);
    EXPECT_FALSE(settings.autoMode());
    EXPECT_DOUBLE_EQ(settings.autoThreshold(), 0.9);
    EXPECT_EQ(settings.searchFolderPaths(), AppSettings::defaultSearchFolders());
    EXPECT_FALSE(settings.organizeEnabled());
    EXPECT_FALSE(settings.renameClearNames());
    // With practice mode on and no path chosen, the root is the practice folder in the home
    // directory.
    EXPECT_EQ(settings.organizedRoot(), QString::fromStdString(qxtest::home()) + "/Quillmere-Prova");
    // Must stay after the getters: it shows that reading a default does not store it.
    EXPECT_TRUE(QSettings(qxtest::settingsFile(), QSettings::IniFormat).allKeys().isEmpty());
    EXPECT_EQ(AppSettings::defaultSearchFolders().size(), 4);
    EXPECT_EQ(AppSettings::defaultSearchFolders().first(),
              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

TEST_F(AppSettingsTest, EverySettingSurvivesARestartWithItsType) {
    {
        AppSettings settings;
        settings.setTestMode(false);
        settings.setOnboardingDone(true);
        settings.setWatchedFolderPaths({"/home/u/Scaricati"});  // one item: stored as plain text
        settings.setOrganizedRootPath("/home/u/Archivio");
        settings.setLanguage(qx::NamingLanguage::english);
        settings.setAutoMode(true);
        // Above 1 on purpose: the value has to come back as 1.5, neither clamped nor replaced by
        // the default 0.9.
        settings.setAutoThreshold(1.5);
        settings.setSearchFolderPaths({"/a", "/b"});
        settings.setOrganizeEnabled(true);
        settings.setRenameClearNames(true);
    }
    store().sync();
    AppSettings again;
    EXPECT_FALSE(again.testMode());
    EXPECT_TRUE(again.onboardingDone());
    // The INI format does not mark a single item as a list, so the getter has to turn the plain
    // text back into a list of one.
    EXPECT_EQ(again.watchedFolderPaths(), QStringList{"/home/u/Scaricati"});
    EXPECT_EQ(again.organizedRootPath(), "/home/u/Archivio");
    EXPECT_EQ(again.language(), qx::NamingLanguage::english);
    EXPECT_TRUE(again.autoMode());
    EXPECT_DOUBLE_EQ(again.autoThreshold(), 1.5);
    EXPECT_EQ(again.searchFolderPaths(), (QStringList{"/a", "/b"}));
    EXPECT_TRUE(again.organizeEnabled());
    EXPECT_TRUE(again.renameClearNames());
}

TEST_F(AppSettingsTest, LooseStoredValuesReadAsTheirMeaning) {
    // A language code that is not known falls back to Italian, the default.
    store().setValue("language", "fr");
    // INI values come back as text, so "false" must be read by its meaning and not count as true
    // for being non-empty.
    store().setValue("testMode", "false");
    store().setValue("autoThreshold", "0.75");
    store().setValue("searchFolders", QStringList{});
    // A number is no list of folders and reads as none.
    store().setValue("watchedFolders", 42);
    store().sync();
    AppSettings settings;
    EXPECT_EQ(settings.language(), qx::NamingLanguage::italian);
    EXPECT_FALSE(settings.testMode());
    EXPECT_DOUBLE_EQ(settings.autoThreshold(), 0.75);
    EXPECT_TRUE(settings.searchFolderPaths().isEmpty()) << "an empty stored list is not absent";
    EXPECT_TRUE(settings.watchedFolderPaths().isEmpty());

    // Italian is what the getter already gave for "fr", yet assigning it must still replace the
    // stored text with "it".
    settings.setLanguage(qx::NamingLanguage::italian);
    EXPECT_EQ(onDisk("language").toString(), "it");
}

TEST_F(AppSettingsTest, OrganizedRootFollowsPathThenPracticeModeThenDocuments) {
    AppSettings settings;
    settings.setTestMode(false);
    EXPECT_EQ(settings.organizedRoot(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    settings.setOrganizedRootPath("~/Archivio");
    EXPECT_EQ(settings.organizedRoot(), "~/Archivio") << "used as written";
    settings.setTestMode(true);
    // A chosen path wins even with practice mode on; the practice folder applies just while no
    // path is set.
    EXPECT_EQ(settings.organizedRoot(), "~/Archivio");
}

TEST_F(AppSettingsTest, AssigningWritesAlwaysButSignalsOnlyChanges) {
    AppSettings settings;
    QStringList signalled;
    QObject::connect(&settings, &AppSettings::settingChanged, [&](const QString& key) { signalled << key; });
    // 0.9 is the default and the key is absent, so the value stays the same for a reader while the
    // file gains an entry.
    settings.setAutoThreshold(0.9);
    EXPECT_TRUE(signalled.isEmpty());
    EXPECT_TRUE(onDisk("autoThreshold").isValid()) << "written although unchanged";
    settings.setAutoMode(true);
    // The signal carries the key's name, and the list holding one entry shows that the threshold
    // gave none.
    EXPECT_EQ(signalled, QStringList{"autoMode"});
}

}  // namespace
