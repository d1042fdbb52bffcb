// The user's ten settings, read from the settings store when created and written back the
// moment one is assigned, also when the value is unchanged. Assigning only stores: whoever
// changes a setting asks the model to react itself.
//
// It is also the one door to the store: every key the application keeps is listed here, and
// the parts that give the other keys their meaning (the quick-search model, the shortcut
// registry, the updater...) read and write them through storedValue()/storeValue(). The store
// is QSettings with organisation and application "Quillmere" unless useStore() gave another,
// as tests do.
//
//   qxapp::AppSettings settings;
//   settings.setAutoThreshold(0.85);                  // written at once
//   QString root = settings.organizedRoot();           // practice folder in practice mode
//   connect(&settings, &AppSettings::settingChanged, view, [](const QString& key) { ... });
//   AppSettings::storeValue(AppSettings::recentQueriesKey, QStringList{"fattura"});
//
// Reads go through typed helpers because on Linux the store hands back booleans as the text
// "true"/"false" and a one-item list as a plain string. Main thread only.
#pragma once

#include "QXCore/Vocabulary.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace qxapp {

class AppSettings : public QObject {
    Q_OBJECT
public:
    // The user-defaults keys.
    static constexpr const char* testModeKey = "testMode";
    static constexpr const char* onboardingDoneKey = "onboardingDone";
    static constexpr const char* watchedFoldersKey = "watchedFolders";
    static constexpr const char* organizedRootKey = "organizedRoot";
    static constexpr const char* languageKey = "language";
    static constexpr const char* autoModeKey = "autoMode";
    static constexpr const char* autoThresholdKey = "autoThreshold";
    static constexpr const char* searchFoldersKey = "searchFolders";
    static constexpr const char* organizeEnabledKey = "organizeEnabled";
    static constexpr const char* renameClearNamesKey = "renameClearNames";
    // Keys whose meaning belongs elsewhere, kept in the same store.
    // QuickSearchModel: the panel's technical-files filter, folded sections, recent queries.
    static constexpr const char* hideTechnicalKey = "hideTechnical";
    static constexpr const char* collapsedSectionsKey = "collapsedSections";
    static constexpr const char* recentQueriesKey = "recentQueries";
    // AppModel: the first full indexing has ended.
    static constexpr const char* firstIndexingDoneKey = "firstIndexingDone";
    // The launch sequence: the first default shortcut (Alt+Space) has been replaced once.
    static constexpr const char* shortcutMigratedKey = "shortcutMigrated2";
    // The global shortcut of the quick-search panel, as portable text; the key is the
    // shortcut's name in the shortcut registry.
    static constexpr const char* quickSearchShortcutKey = "quickSearch";
    // Updater: check for a newer version at launch.
    static constexpr const char* automaticUpdateChecksKey = "updates/automaticallyChecks";

    explicit AppSettings(QObject* parent = nullptr);

    // Replaces the store of the whole process; settings objects made before keep their values
    // but write to the new store. Tests give a store of their own here instead of a HOME.
    static void useStore(std::unique_ptr<QSettings> store);
    // The raw value under one of the keys above, as the store hands it back (loosely typed:
    // see settingsValue); invalid when absent.
    static QVariant storedValue(const char* key);
    static bool isStored(const char* key);
    static void storeValue(const char* key, const QVariant& value);
    // The store writes lazily, on a later pass of the event loop: this writes what changed now.
    static void writeToDisk();

    bool testMode() const { return testMode_; }
    bool onboardingDone() const { return onboardingDone_; }
    QStringList watchedFolderPaths() const { return watchedFolderPaths_; }
    QString organizedRootPath() const { return organizedRootPath_; }
    qx::NamingLanguage language() const { return language_; }
    bool autoMode() const { return autoMode_; }
    double autoThreshold() const { return autoThreshold_; }
    QStringList searchFolderPaths() const { return searchFolderPaths_; }
    bool organizeEnabled() const { return organizeEnabled_; }
    bool renameClearNames() const { return renameClearNames_; }

    // No validation or clamping: a threshold of 1.5 is stored as 1.5.
    void setTestMode(bool value);
    void setOnboardingDone(bool value);
    void setWatchedFolderPaths(const QStringList& value);
    void setOrganizedRootPath(const QString& value);
    void setLanguage(qx::NamingLanguage value);
    void setAutoMode(bool value);
    void setAutoThreshold(double value);
    void setSearchFolderPaths(const QStringList& value);
    void setOrganizeEnabled(bool value);
    void setRenameClearNames(bool value);

    // Root of the destination folders: the path set by the user as written; else the practice
    // folder in practice mode; else the user's documents folder.
    QString organizedRoot() const;
    // The folder lists as folder paths, in list order, unchecked and not de-duplicated.
    QStringList searchFolders() const { return searchFolderPaths_; }
    QStringList watchedFolders() const { return watchedFolderPaths_; }

    // "~/Quillmere-Prova", computed once per process; never created here.
    static const QString& practiceFolder();
    // The user's documents, downloads, desktop and pictures folders (XDG user folders).
    static QStringList defaultSearchFolders();

signals:
    // Emitted after an assignment that changed the value; `key` is the settings key.
    void settingChanged(const QString& key);

private:
    template <typename T>
    void assign(T& field, const T& value, const char* key, const QVariant& stored);

    static QSettings& store();

    bool testMode_ = true;
    bool onboardingDone_ = false;
    QStringList watchedFolderPaths_;
    QString organizedRootPath_;
    qx::NamingLanguage language_ = qx::NamingLanguage::italian;
    bool autoMode_ = false;
    double autoThreshold_ = 0.9;
    QStringList searchFolderPaths_;
    bool organizeEnabled_ = false;
    bool renameClearNames_ = false;
};

// Typed reads of values the store hands back loosely; exposed for the other settings readers.
namespace settingsValue {
bool toBool(const QVariant& value, bool fallback);
double toDouble(const QVariant& value, double fallback);
// A list of strings; a plain string is a one-item list; an invalid value (how an empty list
// comes back) is an empty list; anything else is none.
std::optional<QStringList> toStringList(const QVariant& value);
}  // namespace settingsValue

}  // namespace qxapp
