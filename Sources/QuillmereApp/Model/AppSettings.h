// The user's ten settings, read from QSettings (organisation and application "Quillmere") when
// created and written back the moment one is assigned, also when the value is unchanged.
// Assigning only stores: whoever changes a setting asks the model to react itself.
//
//   qxapp::AppSettings settings;
//   settings.setAutoThreshold(0.85);                  // written at once
//   QString root = settings.organizedRoot();           // practice folder in practice mode
//   connect(&settings, &AppSettings::settingChanged, view, [](const QString& key) { ... });
//
// Reads go through typed helpers because on Linux QSettings hands back booleans as the text
// "true"/"false" and a one-item list as a plain string. Main thread only.
#pragma once

#include "QXCore/Vocabulary.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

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

    explicit AppSettings(QObject* parent = nullptr);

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

    QSettings store_;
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

// Typed reads of values QSettings hands back loosely; exposed for the other settings readers.
namespace settingsValue {
bool toBool(const QVariant& value, bool fallback);
double toDouble(const QVariant& value, double fallback);
// A list of strings; a plain string is a one-item list; an invalid value (how an empty list
// comes back) is an empty list; anything else is none.
std::optional<QStringList> toStringList(const QVariant& value);
}  // namespace settingsValue

}  // namespace qxapp
