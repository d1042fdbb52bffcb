/*
 * Registers the brand font from the resources and builds fonts from whichever family is available.
 * A single flag, set by registerBrandFont(), decides what family() returns and so what qx() uses;
 * fonts made before registration keep the system family.
 */
#include "QuillmereApp/Design/Typography.h"

#include "QuillmereApp/Design/DesignResources.h"

#include <QDir>
#include <QFontDatabase>

#include <cmath>

namespace qxapp {

namespace {

bool& brandRegistered() {
    static bool registered = false;
    return registered;
}

// Registers every GoogleSansFlex*.ttf in `folder`; true when one of them gave the family.
bool registerFolder(const QString& folder) {
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("GoogleSansFlex*.ttf")}, QDir::Files, QDir::Name);
    bool found = false;
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
        // A failed load gives id -1 and is skipped. The loop runs on after a match so that the
        // remaining files are registered too.
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(QLatin1String(Typography::brandFamilyName)))
            found = true;
    }
    return found;
}

}  // namespace

bool Typography::registerBrandFont(const QString& resourceRoot) {
    DesignResources::load();
    if (brandRegistered()) return true;
    // The root itself is searched only when its Fonts folder did not give the brand family.
    if (registerFolder(resourceRoot + QStringLiteral("/Fonts")) || registerFolder(resourceRoot))
        brandRegistered() = true;
    return brandRegistered();
}

QString Typography::family() {
    if (brandRegistered()) return QString::fromLatin1(brandFamilyName);
    static const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return system;
}

QFont Typography::qx(double size, QFont::Weight weight) {
    QFont font(family());
    // 14.5 becomes 15; the floor of 1 is there because Qt rejects pixel sizes of zero or less.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace qxapp
