/*
 * A line edit that keeps its colours in its own QPalette. applyColors() starts from the current
 * palette and replaces three roles, so the others stay as they are; it runs at construction and
 * after each scheme change.
 */
#include "QuillmereApp/Shared/Search/QueryField.h"

#include "QuillmereApp/Design/Palette.h"

namespace qxapp {

QueryField::QueryField(const QFont& font, QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFont(font);
    setPlaceholderText(QStringLiteral("Cerca nei tuoi file, scrivendo come parli"));
    setAccessibleName(QStringLiteral("Cerca nei tuoi file"));
    applyColors();
    connect(&Palette::instance(), &Palette::schemeChanged, this, &QueryField::applyColors);
}

void QueryField::applyColors() {
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, Palette::text());
    p.setColor(QPalette::PlaceholderText, Palette::textTertiary());
    setPalette(p);
}

}  // namespace qxapp
