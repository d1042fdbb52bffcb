/*
 * Fixes one dimension at 1 px, leaves the other to the layout and fills its whole rectangle, so
 * both orientations share one paint routine.
 */
#include "QuillmereApp/Design/Controls/Divider.h"

#include "QuillmereApp/Design/Palette.h"

#include <QPainter>

namespace qxapp {

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
    if (orientation == Qt::Horizontal)
        setFixedHeight(1);
    else
        setFixedWidth(1);
    Palette::repaintOnChange(this);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::divider());
}

}  // namespace qxapp
