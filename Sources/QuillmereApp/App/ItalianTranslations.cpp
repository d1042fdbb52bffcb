#include "QuillmereApp/App/ItalianTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <cstring>

namespace qxapp {

QString ItalianTranslations::translate(const char* context, const char* sourceText, const char*, int) const {
    if (!context || !sourceText) return {};
    struct Word {
        const char* context;
        const char* source;
        const char* italian;
    };
    // Debian's qtbase_it.qm for Qt 6.4 has no entries for the icon provider, which names the
    // Type column of the folder picker.
    static constexpr Word words[] = {
        {"QAbstractFileIconProvider", "Folder", "Cartella"},
        {"QAbstractFileIconProvider", "Drive", "Unità"},
        {"QAbstractFileIconProvider", "File", "File"},
        {"QAbstractFileIconProvider", "%1 File", "File %1"},
        {"QAbstractFileIconProvider", "Shortcut", "Collegamento"},
        {"QAbstractFileIconProvider", "Alias", "Alias"},
    };
    for (const Word& word : words) {
        if (std::strcmp(word.context, context) == 0 && std::strcmp(word.source, sourceText) == 0)
            return QString::fromUtf8(word.italian);
    }
    return {};
}

bool ItalianTranslations::install() {
    static bool installed = false;
    static bool found = false;
    if (installed || !QCoreApplication::instance()) return found;
    installed = true;
    // Translators installed later are asked first: Qt's catalogue, then the missing words.
    static ItalianTranslations missing;
    QCoreApplication::installTranslator(&missing);
    static QTranslator qtWords;
    found = qtWords.load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (found) QCoreApplication::installTranslator(&qtWords);
    return found;
}

}  // namespace qxapp
