// The application's mark: a magnifying lens holding three coloured lines of text, on a white
// rounded tile, drawn in code at any size in fixed colours (the same in light and dark).
// paint() draws it anywhere: the window icon, the tray icon, the about tab.
//
//   new qxapp::AppIconView(48);
//   qxapp::AppIconView::paint(painter, QRectF(0, 0, 256, 256));
//   QIcon icon(qxapp::AppIconView::pixmap(256));
//
// Main thread only.
#pragma once

#include <QPixmap>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace qxapp {

class AppIconView : public QWidget {
    Q_OBJECT

public:
    static constexpr double defaultSize = 64;

    explicit AppIconView(double size = defaultSize, QWidget* parent = nullptr);

    // Drawn on a 120-unit grid scaled to `rect`'s width, from its top-left corner.
    static void paint(QPainter& painter, const QRectF& rect);
    static QPixmap pixmap(int side);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
};

}  // namespace qxapp
