// Our own small set of line symbols, looked up by the names the pages use ("magnifyingglass",
// "folder", "xmark", "checkmark.circle.fill", ...), drawn from SVG in any colour and size.
// An unknown name draws nothing and pixmap() gives a transparent picture of the asked size.
//
//   painter.drawPixmap(r.topLeft(), qxapp::Symbols::pixmap("xmark", 9, qxapp::Palette::text()));
//   qxapp::Symbols::paint(painter, QRectF(0, 0, 14, 14), "folder", qxapp::Palette::accent());
//   button->setIcon(qxapp::Symbols::icon("plus", qxapp::Palette::accent()));
//
// Main thread only (a small cache of rendered pixmaps).
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace qxapp {

class Symbols final {
public:
    static bool exists(const QString& name);
    static QStringList names();

    // The symbol in a square of `size` pixels (at the screen's pixel ratio), filled with `color`.
    static QPixmap pixmap(const QString& name, double size, const QColor& color, double pixelRatio = 0);
    // Draws the symbol centred in `rect` (a square of its shorter side).
    static void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
    static QIcon icon(const QString& name, const QColor& color);
};

}  // namespace qxapp
