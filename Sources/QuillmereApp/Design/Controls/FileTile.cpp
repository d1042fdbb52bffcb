/*
 * Paints a rounded square in a category's colour with a short label fitted into it. The widget
 * only stores the category, extension and size, and hands them to the static paint routine, which
 * other painters can call without a widget. The label text, its starting size and the corner
 * radius come from helpers that work from the extension or the side alone.
 */
#include "QuillmereApp/Design/Controls/FileTile.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"

#include <QPainter>

#include <cmath>

namespace qxapp {

FileTile::FileTile(qx::FileCategory category, const QString& fileExtension, double size, QWidget* parent)
    : QWidget(parent), category_(category), extension_(fileExtension), size_(size) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    Palette::repaintOnChange(this);
}

void FileTile::setFile(qx::FileCategory category, const QString& fileExtension) {
    category_ = category;
    extension_ = fileExtension;
    // The size does not depend on the file, so a repaint is enough and the layout is left alone.
    update();
}

QString FileTile::label(QStringView fileExtension) {
    const QString upper = fileExtension.toString().toUpper();
    if (upper == QLatin1String("JPEG")) return QStringLiteral("JPG");
    if (upper.isEmpty()) return QStringLiteral("FILE");
    return upper.left(4);
}

int FileTile::labelSize(double size) {
    return int(std::round(size * 0.25 * 1.15));
}

void FileTile::paint(QPainter& painter, const QRectF& rect, qx::FileCategory category, QStringView fileExtension) {
    const double side = std::min(rect.width(), rect.height());
    // A rectangle that is not square gets the largest square that fits, centred in it.
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const Palette::Family family = Palette::family(category);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(family.base);
    painter.drawRoundedRect(square, cornerRadius(side), cornerRadius(side));

    const QString text = label(fileExtension);
    const double room = side - 4;  // 2 px each side
    const int full = std::max(1, labelSize(side));
    QFont font = Typography::qx(full, QFont::Bold);
    // Tries whole sizes downwards and keeps the first that fits. A side of 64 starts at 18 and
    // stops at 11, the ceiling of 10.8; if even that is too wide, the smallest font stays set and
    // the text is cut below. The lower limit of 1 keeps the pixel size valid on tiny tiles.
    for (int size = full; size >= std::max(1, int(std::ceil(full * 0.6))); --size) {
        font = Typography::qx(size, QFont::Bold);
        if (QFontMetricsF(font).horizontalAdvance(text) <= room) break;
    }
    painter.setFont(font);
    painter.setPen(family.onBase);
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, room);
    // The 2 px insets match the 4 px taken from the room above.
    painter.drawText(square.adjusted(2, 0, -2, 0), Qt::AlignCenter, shown);
    painter.restore();
}

QSize FileTile::sizeHint() const {
    const int side = int(std::ceil(size_));
    return {side, side};
}

void FileTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, 0, size_, size_), category_, extension_);
}

}  // namespace qxapp
