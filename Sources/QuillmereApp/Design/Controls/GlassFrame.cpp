/*
 * Paints a translucent shape in three layers: the body, a light from the top and a thin edge. The
 * paint event builds the path from the widget's size and passes it, with the hover state, to a
 * static routine that works for any path. Hovering changes the picture only for an interactive
 * frame.
 */
#include "QuillmereApp/Design/Controls/GlassFrame.h"

#include "QuillmereApp/Design/Palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qxapp {

GlassFrame::GlassFrame(Shape shape, bool interactive, double cornerRadius, QWidget* parent)
    : QWidget(parent), shape_(shape), interactive_(interactive), radius_(cornerRadius) {
    setAttribute(Qt::WA_TranslucentBackground);
    if (interactive) setAttribute(Qt::WA_Hover);
    Palette::repaintOnChange(this);
}

void GlassFrame::paintGlass(QPainter& painter, const QPainterPath& shape, bool interactive, bool hovered) {
    const bool dark = Palette::scheme() == ColorScheme::dark;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor body = Palette::surface();
    // The hovered body is more opaque, 0.9 against 0.78, so less of what lies behind shows
    // through.
    body.setAlphaF(interactive && hovered ? 0.9 : 0.78);
    painter.fillPath(shape, body);
    // A faint light from above, as on frosted glass.
    const QRectF box = shape.boundingRect();
    // The gradient spans the shape's bounding box and has faded out by half its height, so the
    // lower half gets no light.
    QLinearGradient light(box.topLeft(), box.bottomLeft());
    light.setColorAt(0, QColor(255, 255, 255, dark ? 18 : 70));
    light.setColorAt(0.5, QColor(255, 255, 255, 0));
    painter.fillPath(shape, light);
    QColor edge = Palette::outline();
    edge.setAlphaF(dark ? 0.9 : 0.7);
    painter.setPen(QPen(edge, 1));
    // drawPath() also fills with the current brush, so a brush left set by the caller would cover
    // the glass.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

void GlassFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The half-pixel inset keeps the 1 px edge, which is centred on the path, inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A capsule takes its radius from its height and ignores the one given to the constructor.
    const double radius = shape_ == Shape::capsule ? r.height() / 2 : radius_;
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    paintGlass(painter, path, interactive_, hovered_);
}

void GlassFrame::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    if (interactive_) update();
    QWidget::enterEvent(event);
}

void GlassFrame::leaveEvent(QEvent* event) {
    hovered_ = false;
    if (interactive_) update();
    QWidget::leaveEvent(event);
}

}  // namespace qxapp
