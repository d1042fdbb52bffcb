/*
 * Loads the settings into member fields once, at construction, through converters that tolerate
 * loosely typed values, and from then on answers the getters from those fields. The setters go
 * through assign(), which updates the field, writes the store and then signals a real change. The
 * store is a single process-wide object opened on first access, so useStore() has to run before an
 * AppSettings is built for the new store's values to be read. Writing a key with storeValue() does
 * not refresh the fields of an existing object.
 */
#include "QuillmereApp/Model/AppSettings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <optional>

namespace qxapp {

namespace settingsValue {

// Text is matched after trimming and lowercasing, so " TRUE " is true. Empty text is false, while
// an unknown word such as "maybe" gives the fallback. Other types go through an integer, where 2
// counts as true.
bool toBool(const QVariant& value, bool fallback) {
    if (!value.isValid()) return fallback;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"1" || text == u"yes") return true;
        if (text == u"false" || text == u"0" || text == u"no" || text.isEmpty()) return false;
        return fallback;
    }
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number != 0 : fallback;
}

// Text that parses as a number is accepted, so "0.85" gives 0.85 and "abc" gives the fallback. The
// range is not checked.
double toDouble(const QVariant& value, double fallback) {
    if (!value.isValid()) return fallback;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : fallback;
}

std::optional<QStringList> toStringList(const QVariant& value) {
    if (!value.isValid()) return QStringList{};
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    if (value.typeId() == QMetaType::QString) return QStringList{value.toString()};
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant& item : value.toList()) {
            // One item that is not a string rejects the whole list, so the caller can tell an
            // unreadable value from an empty list.
            if (item.typeId() != QMetaType::QString) return std::nullopt;
            out << item.toString();
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace settingsValue

namespace {
// Registered defaults: answers for absent keys, never written to the store.
constexpr bool defaultTestMode = true;
constexpr double defaultAutoThreshold = 0.9;

// Made on first use, so that a store given by useStore() before that is the only one opened.
std::unique_ptr<QSettings>& currentStore() {
    static std::unique_ptr<QSettings> store;
    return store;
}
}  // namespace

QSettings& AppSettings::store() {
    std::unique_ptr<QSettings>& store = currentStore();
    // Also reached after useStore(nullptr): an empty pointer means the default store is opened at
    // the next access.
    if (!store) store = std::make_unique<QSettings>(QStringLiteral("Quillmere"), QStringLiteral("Quillmere"));
    return *store;
}

void AppSettings::useStore(std::unique_ptr<QSettings> store) {
    // The previous QSettings is destroyed here, which writes its pending changes, so a reference
    // obtained from store() must not be kept across this call.
    currentStore() = std::move(store);
}

QVariant AppSettings::storedValue(const char* key) {
    return store().value(QLatin1String(key));
}

bool AppSettings::isStored(const char* key) {
    return store().contains(QLatin1String(key));
}

void AppSettings::storeValue(const char* key, const QVariant& value) {
    store().setValue(QLatin1String(key), value);
}

void AppSettings::writeToDisk() {
    store().sync();
}

AppSettings::AppSettings(QObject* parent) : QObject(parent) {
    using namespace settingsValue;
    // An absent key reads as an invalid QVariant, which the typed helpers turn into the fallback.
    testMode_ = toBool(storedValue(testModeKey), defaultTestMode);
    onboardingDone_ = toBool(storedValue(onboardingDoneKey), false);
    if (isStored(watchedFoldersKey))
        watchedFolderPaths_ = toStringList(storedValue(watchedFoldersKey)).value_or(QStringList{});
    organizedRootPath_ = storedValue(organizedRootKey).toString();
    // Only the exact text "en" selects English; an absent key or other text gives Italian.
    language_ =
        storedValue(languageKey).toString() == u"en" ? qx::NamingLanguage::english : qx::NamingLanguage::italian;
    autoMode_ = toBool(storedValue(autoModeKey), false);
    autoThreshold_ = toDouble(storedValue(autoThresholdKey), defaultAutoThreshold);
    renameClearNames_ = toBool(storedValue(renameClearNamesKey), false);
    std::optional<QStringList> search;
    // The presence check separates a key never assigned, which gets the default folders, from a
    // stored empty list, which comes back invalid and must stay empty. An unreadable value also
    // ends up with the defaults.
    if (isStored(searchFoldersKey)) search = toStringList(storedValue(searchFoldersKey));
    // The defaults are not written back: the key stays absent until assigned.
    searchFolderPaths_ = search.value_or(defaultSearchFolders());
    organizeEnabled_ = toBool(storedValue(organizeEnabledKey), false);
}

// `stored` is separate from `value` because the stored form can differ from the field's type, as
// with the language. Assigning 0.9 to a threshold that is already 0.9 still creates the key, but
// sends no signal.
template <typename T>
void AppSettings::assign(T& field, const T& value, const char* key, const QVariant& stored) {
    // Compared before the field is overwritten, otherwise no change would ever be seen.
    const bool changed = !(field == value);
    field = value;
    storeValue(key, stored);
    // Sent last, so a slot that reads the getter or the store already finds the new value.
    if (changed) emit settingChanged(QString::fromLatin1(key));
}

void AppSettings::setTestMode(bool value) {
    assign(testMode_, value, testModeKey, value);
}
void AppSettings::setOnboardingDone(bool value) {
    assign(onboardingDone_, value, onboardingDoneKey, value);
}
void AppSettings::setWatchedFolderPaths(const QStringList& value) {
    assign(watchedFolderPaths_, value, watchedFoldersKey, value);
}
void AppSettings::setOrganizedRootPath(const QString& value) {
    assign(organizedRootPath_, value, organizedRootKey, value);
}
void AppSettings::setLanguage(qx::NamingLanguage value) {
    // These texts must match the one the constructor compares with, or the choice is lost at the
    // next start.
    assign(language_, value, languageKey, QString::fromLatin1(value == qx::NamingLanguage::english ? "en" : "it"));
}
void AppSettings::setAutoMode(bool value) {
    assign(autoMode_, value, autoModeKey, value);
}
void AppSettings::setAutoThreshold(double value) {
    assign(autoThreshold_, value, autoThresholdKey, value);
}
void AppSettings::setSearchFolderPaths(const QStringList& value) {
    assign(searchFolderPaths_, value, searchFoldersKey, value);
}
void AppSettings::setOrganizeEnabled(bool value) {
    assign(organizeEnabled_, value, organizeEnabledKey, value);
}
void AppSettings::setRenameClearNames(bool value) {
    assign(renameClearNames_, value, renameClearNamesKey, value);
}

QString AppSettings::organizedRoot() const {
    // A path set by the user wins even in practice mode; ArrivalsQueue::isAllowed() still refuses
    // destinations outside the practice folder there.
    if (!organizedRootPath_.isEmpty()) return organizedRootPath_;
    if (testMode_) return practiceFolder();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

const QString& AppSettings::practiceFolder() {
    static const QString folder = QDir::homePath() + QStringLiteral("/Quillmere-Prova");
    return folder;
}

QStringList AppSettings::defaultSearchFolders() {
    return {QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
            QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)};
}

}  // namespace qxapp
