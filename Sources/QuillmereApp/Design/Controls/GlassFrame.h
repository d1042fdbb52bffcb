// The translucent "glass" backing of floating controls (the quick-search field): a frosted
// fill of the surface colour in a capsule or a rounded rectangle, with a hairline edge and a
// faint top light; the interactive variant brightens under the pointer. Children sit on it.
// paintGlass() draws the same backing in any shape.
//
//   auto* field = new qxapp::GlassFrame(qxapp::GlassFrame::Shape::capsule, /*interactive*/ true);
//   auto* row = new QHBoxLayout(field);   // the search field's contents
//
// Main thread only.
#pragma once

#include <QWidget>

class QPainter;
class QPainterPath;

namespace qxapp {

class GlassFrame : public QWidget {
    Q_OBJECT

public:
    enum class Shape { capsule, roundedRect };

    explicit GlassFrame(Shape shape, bool interactive = false, double cornerRadius = 16, QWidget* parent = nullptr);

    static void paintGlass(QPainter& painter, const QPainterPath& shape, bool interactive, bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Shape shape_;
    bool interactive_;
    double radius_;
    bool hovered_ = false;
};

}  // namespace qxapp
