/*
 * Renders the symbol into a pixmap with the role's colour baked in, so a scheme change must render
 * it anew, not just repaint.
 */
#include "QuillmereApp/Design/Controls/SymbolLabel.h"

#include "QuillmereApp/Design/Symbols.h"

namespace qxapp {

SymbolLabel::SymbolLabel(const QString& name, double size, Palette::Role role, int margin, QWidget* parent)
    : QLabel(parent), name_(name), size_(size), role_(role) {
    // Size 12 with margin 1 gives a 14 px square.
    setFixedSize(int(size) + 2 * margin, int(size) + 2 * margin);
    setAlignment(Qt::AlignCenter);
    paintSymbol();
    connect(&Palette::instance(), &Palette::schemeChanged, this, &SymbolLabel::paintSymbol);
}

void SymbolLabel::paintSymbol() {
    setPixmap(Symbols::pixmap(name_, size_, Palette::color(role_)));
}

}  // namespace qxapp
