/*
 * Draws a fixed picture through one static routine, which serves both the widget's paint event and
 * the pixmap maker. Coordinates are grid units turned into painter units by two small helpers, so
 * a change to the drawing is made once for every size. The parts are painted back to front, and
 * their order matters because later fills cover earlier strokes.
 */
#include "QuillmereApp/Design/Controls/AppIconView.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qxapp {

AppIconView::AppIconView(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Icona di Quillmere"));
}

QSize AppIconView::sizeHint() const {
    // A fractional size is rounded up so the drawing is not clipped: 32.5 gives a 33 px widget.
    const int side = int(std::ceil(size_));
    return {side, side};
}

void AppIconView::paint(QPainter& painter, const QRectF& rect) {
    const double u = rect.width() / 120;
    auto at = [&](double x, double y) { return QPointF(rect.left() + x * u, rect.top() + y * u); };
    auto box = [&](double x, double y, double w, double h) { return QRectF(at(x, y), QSizeF(w * u, h * u)); };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // Tile.
    painter.setBrush(Qt::white);
    // The edge never gets thinner than one unit: at a width of 32, u is about 0.27 and the pen
    // stays at 1.
    painter.setPen(QPen(QColor(0xDADCE0), std::max(u, 1.0)));
    painter.drawRoundedRect(box(4, 4, 112, 112), 27 * u, 27 * u);

    // Handle, under the lens.
    QPen handle(QColor(0x1A73E8), 14 * u, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    handle.setMiterLimit(10);
    painter.setPen(handle);
    // The handle starts about 34 units from the lens's centre at (54, 54), inside the ring's outer
    // radius of 35.5, so no gap shows between them.
    painter.drawLine(at(78, 78), at(96, 96));

    // Lens: the white fill covers the handle's inner end.
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(0x4285F4), 11 * u));
    painter.drawEllipse(box(24, 24, 60, 60));

    // Three lines of text.
    painter.setPen(Qt::NoPen);
    const struct {
        double top, width;
        QRgb color;
    } lines[] = {{42, 32, 0xEA4335}, {51, 24, 0xFBBC04}, {60, 28, 0x34A853}};
    for (const auto& line : lines) {
        // QColor built from a QRgb ignores the alpha bits, so these values without alpha still
        // paint opaque.
        painter.setBrush(QColor(line.color));
        painter.drawRoundedRect(box(38, line.top, line.width, 6.5), 3.25 * u, 3.25 * u);
    }
    painter.restore();
}

QPixmap AppIconView::pixmap(int side) {
    QPixmap out(side, side);
    // A new pixmap's contents are undefined, so it must be cleared before the corners around the
    // tile are left unpainted.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(painter, QRectF(0, 0, side, side));
    return out;
}

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, 0, size_, size_));
}

}  // namespace qxapp
