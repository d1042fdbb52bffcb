// One settings store for the whole application: a store given to AppSettings is the one every
// part reads and writes, and the store in the HOME is left alone.
#include "QuillmereApp/App/ShortcutRegistry.h"
#include "QuillmereApp/Design/KeyHints.h"
#include "QuillmereApp/Model/AppSettings.h"
#include "QuillmereApp/Onboarding/OnboardingChoices.h"
#include "Support/AppTestEnvironment.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace qxtest {

using namespace qxapp;
namespace {

struct NoGrabber final : KeyGrabber {
    bool grab(const QKeySequence&) override { return true; }
    bool canGrab() const override { return true; }
};

// The store a process would open by itself, under the HOME.
QSettings homeStore() {
    return QSettings(QStringLiteral("Quillmere"), QStringLiteral("Quillmere"));
}

TEST(SettingsStore, PartsShareTheGivenStoreAndTheHomeOneIsLeftAlone) {
    app();
    const QStringList homeKeysBefore = homeStore().allKeys();
    TempFolder folder;
    const QString file = QString::fromStdString((folder.path() / "given.ini").string());
    AppSettings::useStore(std::make_unique<QSettings>(file, QSettings::IniFormat));

    // The registry records the shortcut; the hints and the onboarding read it back.
    ShortcutRegistry registry(std::make_unique<NoGrabber>());
    EXPECT_EQ(KeyHints::quickSearch(), QStringLiteral("Ctrl+Alt+Spazio")) << "an empty store: the default";
    registry.store(ShortcutRegistry::quickSearch, QKeySequence("Ctrl+Alt+K"));
    EXPECT_EQ(KeyHints::quickSearch(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(OnboardingChoices::storedShortcut(), QKeySequence("Ctrl+Alt+K"));

    // A setting assigned on one settings object is what a later one reads.
    AppSettings().setOnboardingDone(true);
    EXPECT_TRUE(AppSettings().onboardingDone());

    // All of it is in the given file, on disk, and none of it in the HOME.
    AppSettings::writeToDisk();
    const QSettings onDisk(file, QSettings::IniFormat);
    EXPECT_EQ(onDisk.value(AppSettings::quickSearchShortcutKey).toString(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(onDisk.value(AppSettings::onboardingDoneKey).toString(), QStringLiteral("true"));
    EXPECT_EQ(homeStore().allKeys(), homeKeysBefore);

    AppSettings::useStore(nullptr);  // the folder goes away with the test
}

}  // namespace
}  // namespace qxtest
