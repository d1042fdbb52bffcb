/*
 * Measures and paints a capsule button whose look depends on its category and on whether its
 * filter is switched off. A click does not change the state here: the owner reacts to it and calls
 * setRemoved(), which updates the spoken name and repaints. Measuring and painting use the same
 * font and spacing constants, so a change to the layout must reach both.
 */
#include "QuillmereApp/Design/Controls/FilterPill.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"

#include <QPainter>

#include <cmath>

namespace qxapp {

namespace {

// Shared by sizeHint() and paintEvent(); the widths run padding, label, gap, symbol, padding.
constexpr double symbolSize = 9;
constexpr double gap = 6;
constexpr double padX = 12;
constexpr double padY = 6;

QFont labelFont() {
    return Typography::qx(14, QFont::DemiBold);
}

}  // namespace

FilterPill::FilterPill(const QString& label, qx::FileCategory category, bool removed, QWidget* parent)
    : QAbstractButton(parent), category_(category), removed_(removed) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // The Tab key can reach the pill, while a mouse click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(accessibleLabel(label, removed));
    Palette::repaintOnChange(this);
}

void FilterPill::setRemoved(bool removed) {
    removed_ = removed;
    setAccessibleName(accessibleLabel(text(), removed));
    // No new layout is needed, because both marks take the same square and the label is unchanged.
    update();
}

// Names what a click will do, not the present state, so it must be set again whenever the state
// changes.
QString FilterPill::accessibleLabel(const QString& label, bool removed) {
    return (removed ? QStringLiteral("Rimetti il filtro ") : QStringLiteral("Togli il filtro ")) + label;
}

QSize FilterPill::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    // A label 80 px wide gives 12 + 80 + 6 + 9 + 12 = 119 px.
    const double width = padX + metrics.horizontalAdvance(text()) + gap + symbolSize + padX;
    const double height = padY + std::max(metrics.height(), symbolSize) + padY;
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void FilterPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const double radius = r.height() / 2;
    const Palette::Family family = Palette::family(category_);
    // One ink serves the label and the mark, so the two cannot differ in colour.
    QColor ink;
    if (removed_) {
        ink = Palette::textSecondary();
        painter.setBrush(Palette::fill());
        painter.setPen(QPen(Palette::outline(), 1));
        // The border lies inside the capsule's edge.
        painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    } else {
        ink = family.onBase;
        painter.setPen(Qt::NoPen);
        painter.setBrush(family.base);
        painter.drawRoundedRect(r, radius, radius);
    }
    if (hasFocus()) {
        // A 2 px pen centred 1 px inside the edge keeps the whole focus ring within the widget.
        painter.setPen(QPen(Palette::accent(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    painter.setFont(labelFont());
    painter.setPen(ink);
    const QFontMetricsF metrics(labelFont());
    // Undoes the sum in sizeHint(): a width of 119 leaves 80 for the text. The extra pixel used
    // when drawing comes out of the 6 px gap, and a pill squeezed below its hint gets a cut label
    // rather than a negative width.
    const double textRoom = std::max(0.0, r.width() - 2 * padX - gap - symbolSize);
    painter.drawText(QRectF(padX, 0, textRoom + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text(), Qt::ElideRight, textRoom + 1));
    // The bold 9 px "xmark" or "plus", stroked directly: a line symbol scaled this small
    // would come out hairline-thin.
    const QRectF mark(r.right() - padX - symbolSize, r.center().y() - symbolSize / 2, symbolSize, symbolSize);
    QPen pen(ink, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Leaves arms of 7 px; the round caps add 0.9 px at each end, so the strokes stay inside the 9
    // px square.
    const QRectF in = mark.adjusted(1, 1, -1, -1);
    if (removed_) {
        painter.drawLine(QPointF(in.center().x(), in.top()), QPointF(in.center().x(), in.bottom()));
        painter.drawLine(QPointF(in.left(), in.center().y()), QPointF(in.right(), in.center().y()));
    } else {
        painter.drawLine(in.topLeft(), in.bottomRight());
        painter.drawLine(in.topRight(), in.bottomLeft());
    }
}

}  // namespace qxapp
