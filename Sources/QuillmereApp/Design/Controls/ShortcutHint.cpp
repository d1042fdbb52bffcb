/*
 * Measures and paints two texts side by side, each in its own font. sizeHint and paintEvent add up
 * the same widths and gap, so at the hinted size neither text is cut; the fixed size policy makes
 * layouts keep to that size.
 */
#include "QuillmereApp/Design/Controls/ShortcutHint.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"

#include <QPainter>

#include <cmath>

namespace qxapp {

namespace {

constexpr double gap = 5;

QFont keysFont() {
    return Typography::qx(14, QFont::DemiBold);
}

}  // namespace

ShortcutHint::ShortcutHint(const QString& keys, const QString& label, QWidget* parent)
    : QWidget(parent), keys_(keys), label_(label) {
    setAccessibleName(keys + u' ' + label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Palette::repaintOnChange(this);
}

QSize ShortcutHint::sizeHint() const {
    const QFontMetricsF k(keysFont());
    const QFontMetricsF l(Typography::footnote());
    const double width = k.horizontalAdvance(keys_) + gap + l.horizontalAdvance(label_);
    // The extra pixel is slack for rounding, so that the label is not elided at its own natural
    // width.
    return {int(std::ceil(width)) + 1, int(std::ceil(std::max(k.height(), l.height())))};
}

void ShortcutHint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF r = rect();
    painter.setFont(keysFont());
    painter.setPen(Palette::text());
    const double keysWidth = QFontMetricsF(keysFont()).horizontalAdvance(keys_);
    painter.drawText(QRectF(0, 0, keysWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, keys_);
    painter.setFont(Typography::footnote());
    painter.setPen(Palette::textSecondary());
    const double x = keysWidth + gap;
    // When the widget is narrower than its hint, only the label gets an ellipsis; the keys keep
    // their full measured width.
    painter.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(Typography::footnote()).elidedText(label_, Qt::ElideRight, r.width() - x));
}

}  // namespace qxapp
