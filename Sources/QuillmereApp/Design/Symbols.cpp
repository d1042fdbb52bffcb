/*
 * Renders named SVG symbols from the resources into tinted pixmaps and keeps the results in
 * function-local statics. One static holds the parsed renderer for each name, the other the
 * finished pixmaps by name, pixel side and colour. paint() and icon() both go through pixmap(),
 * which asks renderer() only when its own cache has no match. Nothing here locks the statics, so
 * the calls must stay on one thread.
 */
#include "QuillmereApp/Design/Symbols.h"

#include "QuillmereApp/Design/DesignResources.h"

#include <QCache>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace qxapp {

namespace {

QString symbolPath(const QString& name) {
    return QStringLiteral(":/Quillmere/Symbols/") + name + QStringLiteral(".svg");
}

// One parsed renderer per symbol; the set is small and fixed, so they stay.
QSvgRenderer* renderer(const QString& name) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    if (auto found = renderers.find(name); found != renderers.end()) return found->get();
    DesignResources::load();
    std::shared_ptr<QSvgRenderer> made;
    if (QFile::exists(symbolPath(name))) {
        made = std::make_shared<QSvgRenderer>(symbolPath(name));
        if (!made->isValid()) made.reset();
    }
    // A missing or invalid file is stored as null too, so an unknown name costs one lookup and is
    // then answered from the hash.
    renderers.insert(name, made);
    return made.get();
}

double screenRatio() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

}  // namespace

bool Symbols::exists(const QString& name) {
    return renderer(name) != nullptr;
}

QStringList Symbols::names() {
    DesignResources::load();
    QStringList out;
    for (const QString& file : QDir(QStringLiteral(":/Quillmere/Symbols")).entryList({QStringLiteral("*.svg")}))
        out << file.chopped(4);
    return out;
}

QPixmap Symbols::pixmap(const QString& name, double size, const QColor& color, double pixelRatio) {
    const double ratio = pixelRatio > 0 ? pixelRatio : screenRatio();
    // A fractional side rounds up: size 9 at ratio 1.5 is 13.5, which gives 14 pixels. The floor
    // of 1 keeps the image valid for a size of zero or less.
    const int side = std::max(1, int(std::ceil(size * ratio)));
    const QString key = name + u'|' + QString::number(side) + u'|' + QString::number(color.rgba(), 16);
    // Entries are inserted at the default cost of 1, so the limit is 400 pixmaps, whatever their
    // size.
    static QCache<QString, QPixmap> cache(400);
    if (QPixmap* hit = cache.object(key)) return *hit;

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (QSvgRenderer* svg = renderer(name)) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg->render(&painter, QRectF(0, 0, side, side));
        painter.end();
        // The artwork is black with white cut-outs; tint the black and keep the cut-outs
        // see-through, so a filled symbol shows the background behind its mark.
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = row[x];
                const int alpha = qAlpha(px);
                if (alpha == 0) continue;
                // Premultiplied: a white pixel has red equal to alpha, a black one red 0.
                const int coverage = alpha - qRed(px);
                // An opaque black pixel has coverage 255, an opaque white one 255 - 255 = 0. With
                // a colour of alpha 128, full coverage becomes 255 * 128 / 255 = 128.
                const int a = coverage * color.alpha() / 255;
                // The image is premultiplied, so each channel is scaled by a before it is stored:
                // red 200 at a = 128 goes in as 100.
                row[x] = qRgba(color.red() * a / 255, color.green() * a / 255, color.blue() * a / 255, a);
            }
        }
    }
    QPixmap out = QPixmap::fromImage(image);
    out.setDevicePixelRatio(ratio);
    // The cache owns this copy and may delete it on a later insert, which is why callers get a
    // pixmap by value.
    cache.insert(key, new QPixmap(out));
    return out;
}

void Symbols::paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    // The ratio comes from the device being painted, which may differ from that of the primary
    // screen.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : screenRatio();
    const QPixmap pm = pixmap(name, side, color, ratio);
    painter.drawPixmap(QPointF(rect.center().x() - side / 2, rect.center().y() - side / 2), pm);
}

QIcon Symbols::icon(const QString& name, const QColor& color) {
    QIcon icon;
    for (int side : {16, 24, 32, 48}) icon.addPixmap(pixmap(name, side, color, 1.0));
    return icon;
}

}  // namespace qxapp
