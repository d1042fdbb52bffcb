// One symbol as a label, in a palette role's colour, repainted when the colour scheme
// changes. It takes a fixed square: the symbol's size and `margin` pixels of room on each
// side, the symbol centred in it.
//
//   row->addWidget(new qxapp::SymbolLabel(QStringLiteral("lock.fill"), 12, Palette::Role::textSecondary, 1));
//
// Main thread only.
#pragma once

#include "QuillmereApp/Design/Palette.h"

#include <QLabel>

namespace qxapp {

class SymbolLabel final : public QLabel {
    Q_OBJECT

public:
    SymbolLabel(const QString& name, double size, Palette::Role role, int margin = 0, QWidget* parent = nullptr);

    const QString& symbolName() const { return name_; }
    Palette::Role role() const { return role_; }

private:
    void paintSymbol();

    QString name_;
    double size_;
    Palette::Role role_;
};

}  // namespace qxapp
