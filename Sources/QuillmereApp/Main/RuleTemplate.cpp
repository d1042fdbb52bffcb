/*
 * Runs a template through a chain of tests and returns the sentence for the first that fails, or
 * nothing when it passes.
 */
#include "QuillmereApp/Main/RuleTemplate.h"

#include <QStringList>

namespace qxapp {

std::optional<QString> RuleTemplate::problem(const QString& folderTemplate) {
    if (folderTemplate.trimmed().isEmpty())
        return QStringLiteral("Scrivi la cartella in cui vanno i file, per esempio Documenti/Fatture/{anno}.");
    if (folderTemplate.startsWith(u'/') || folderTemplate.startsWith(u'~'))
        return QStringLiteral("La cartella si scrive a partire dalla cartella principale, senza «/» o «~» all'inizio.");
    if (folderTemplate.contains(QChar(u'\0'))) return QStringLiteral("La cartella contiene un carattere non valido.");
    // Parts are compared whole: "Foto/../x" splits into "Foto", ".." and "x" and is refused, while
    // "Foto/a..b" passes.
    for (const QString& part : folderTemplate.split(u'/')) {
        if (part.trimmed() == u"..") return QStringLiteral("La cartella non può contenere «..».");
    }
    return std::nullopt;
}

std::optional<QString> RuleTemplate::problem(const qx::RuleRecord& rule) {
    if (rule.kind != qx::RuleRecord::Kind::destination) return std::nullopt;
    // An absent template becomes empty text, so a destination rule without one is refused.
    return problem(QString::fromStdString(rule.folderTemplate.value_or("")));
}

}  // namespace qxapp
