/*
 * Cleans and checks a typed name in two independent steps: trimmed() has to run first, because
 * problem() judges the text exactly as it gets it.
 */
#include "QuillmereApp/Arrivals/TypedName.h"

namespace qxapp {

namespace {
bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}
}  // namespace

// Moves two bounds inwards until they meet, so text made only of spaces and tabs gives an empty
// string.
QString TypedName::trimmed(const QString& typed) {
    qsizetype first = 0;
    qsizetype last = typed.size();
    while (first < last && isSpaceOrTab(typed[first])) ++first;
    while (last > first && isSpaceOrTab(typed[last - 1])) --last;
    return typed.mid(first, last - first);
}

std::optional<QString> TypedName::problem(const QString& typed) {
    if (typed.contains(QChar(u'/')))
        return QStringLiteral("Il nome non può contenere «/»: scrivi solo il nome del file.");
    if (typed.contains(QChar(u'\0'))) return QStringLiteral("Il nome contiene un carattere non valido.");
    if (typed == u"." || typed == u"..") return QStringLiteral("«.» e «..» non sono nomi di file.");
    // Stays true for an empty string too, which therefore gets the sentence about spaces.
    bool onlySpace = true;
    for (QChar c : typed) onlySpace = onlySpace && c.isSpace();
    if (onlySpace) return QStringLiteral("Il nome non può essere fatto solo di spazi.");
    return std::nullopt;
}

}  // namespace qxapp
