/*
 * Draws a file's square tile, either as a widget or through the static paint() that a delegate can
 * call with its own picture. The widget first peeks at the thumbnails in memory, then asks for its
 * picture in load() once it is shown. stale_ links the two: setRecord() raises it when the path
 * changes, and load() lowers it. paint() falls back to a FileTile without a picture, and otherwise
 * draws through a shared cache of finished tiles.
 */
#include "QuillmereApp/Shared/FilePreviewTile.h"

#include "QuillmereApp/Design/Controls/FileTile.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Shared/FolderMemo.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace qxapp {

namespace {

// hasPreview() compares these exactly, so a new entry must be in the same case as fileExtension()
// returns.
constexpr std::array<const char*, 8> previewExtensions{"PDF", "PNG", "JPG", "JPEG", "HEIC", "WEBP", "GIF", "TIFF"};

QString extensionOf(const qx::FileRecord& record) {
    return QString::fromStdString(record.fileExtension());
}

void paintBadge(QPainter& painter, const QRectF& square, const qx::FileRecord& record) {
    // Four characters at most keep the badge small: "JPEG" fits whole. A file without an extension
    // gets no badge.
    const QString text = extensionOf(record).left(4);
    if (text.isEmpty()) return;
    const Palette::Family family = Palette::family(record.category);
    const QFont font = Typography::qx(8, QFont::Bold);
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text) + 6, metrics.height() + 2);
    // Bottom-right, pushed 2 px out over the corner.
    const QRectF badge(square.right() + 2 - size.width(), square.bottom() + 2 - size.height(), size.width(),
                       size.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(family.base);
    painter.drawRoundedRect(badge, 3, 3);
    painter.setFont(font);
    painter.setPen(family.onBase);
    painter.drawText(badge, Qt::AlignCenter, text);
}

}  // namespace

FilePreviewTile::FilePreviewTile(const qx::FileRecord& record, double size, QWidget* parent)
    : QWidget(parent), record_(record), size_(size) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    Palette::repaintOnChange(this);
    // Only a look into memory: a tile that is never shown requests nothing. Icons are left to
    // load().
    if (hasPreview(record_) && !showsIcon(record_)) {
        const auto cached =
            ThumbnailCache::shared().peek(QString::fromStdString(record_.path), QSizeF(2 * size_, 2 * size_));
        if (cached && !cached->isIcon) picture_ = cached->image;
    }
}

// The default size of 48 gives a widget of 50 × 50. The constructor calls this, so size_ must be
// set before.
QSize FilePreviewTile::sizeHint() const {
    // Room for the badge that overhangs the corner by 2 px.
    const int side = int(std::ceil(size_)) + 2;
    return {side, side};
}

bool FilePreviewTile::hasPreview(const qx::FileRecord& record) {
    // Photos and screenshots qualify by kind, whatever their extension.
    if (record.kind == qx::FileKind::photo || record.kind == qx::FileKind::screenshot) return true;
    const std::string ext = record.fileExtension();
    for (const char* known : previewExtensions)
        if (ext == known) return true;
    return false;
}

bool FilePreviewTile::showsIcon(const qx::FileRecord& record) {
    return record.fileExtension() == "APP" || FolderMemo::isFolder(record);
}

void FilePreviewTile::setRecord(const qx::FileRecord& record) {
    // Only a new path calls for another picture; a changed category or status at the same path
    // just repaints with the one at hand.
    const bool moved = record.path != record_.path;
    record_ = record;
    if (moved) {
        stale_ = true;
        // A hidden tile leaves stale_ set, and showEvent() loads when it appears.
        if (isVisible()) load();
    }
    update();
}

void FilePreviewTile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) load();
}

void FilePreviewTile::load() {
    stale_ = false;
    const QString path = QString::fromStdString(record_.path);
    if (showsIcon(record_)) {
        // Icons come from the theme, on this thread: no file is read.
        picture_ = ThumbnailCache::fileIcon(path, FolderMemo::isFolder(record_), int(std::ceil(2 * size_)));
        update();
        emit pictureChanged();
        return;
    }
    if (!hasPreview(record_)) return;
    // Twice the tile's side, 96 × 96 for 48, as in the constructor's peek. The path is captured by
    // value so that the answer can be matched against the record of that moment.
    ThumbnailCache::shared().request(path, QSizeF(2 * size_, 2 * size_), this, [this, path](const Thumbnail& t) {
        // A generic icon keeps the FileTile; a late answer for an older path is dropped.
        if (t.isIcon || path != QString::fromStdString(record_.path)) return;
        picture_ = t.image;
        update();
        emit pictureChanged();
    });
}

namespace {

// Tiles with a picture, as drawn, by picture, side, pixel ratio, scheme, badge and colours:
// scaling and clipping a picture costs far more than copying the finished tile.
QCache<QString, QPixmap>& drawnTiles() {
    // Each tile is inserted at the default cost of 1, so this holds up to 256 tiles and drops the
    // least recently used first.
    static QCache<QString, QPixmap> cache(256);
    return cache;
}

}  // namespace

void FilePreviewTile::paint(QPainter& painter, const QRectF& rect, const qx::FileRecord& record,
                            const std::optional<QImage>& picture) {
    const double side = std::min(rect.width(), rect.height());
    // The square sits at the top left of a rectangle that is not square: 60 × 48 gives a side of
    // 48 with 12 free on the right.
    const QRectF square(rect.left(), rect.top(), side, side);
    if (!picture || picture->isNull()) {
        FileTile::paint(painter, square, record.category, extensionOf(record));
        return;
    }
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const bool badge = !showsIcon(record);
    // Whatever changes the drawing must be part of the key, or a tile with old colours or an old
    // badge would be reused. Without a badge, extension and category do not affect the result and
    // are left out.
    const QString key =
        QString::number(picture->cacheKey()) + u'|' + QString::number(side) + u'|' + QString::number(ratio) + u'|' +
        QString::number(int(Palette::scheme())) + u'|' +
        (badge ? extensionOf(record).left(4) + u'|' + QString::number(int(record.category)) : QString());
    if (QPixmap* drawn = drawnTiles().object(key)) {
        painter.drawPixmap(square.topLeft(), *drawn);
        return;
    }
    // Room for the badge's overhang of 2 px.
    QPixmap tile(QSize(int(std::ceil((side + 2) * ratio)), int(std::ceil((side + 2) * ratio))));
    // From here on the tile is painted in logical units: a side of 48 at ratio 2 makes a pixmap of
    // 100 × 100 pixels, drawn on as 50 × 50.
    tile.setDevicePixelRatio(ratio);
    tile.fill(Qt::transparent);
    {
        // The inner block ends this painter before the pixmap is drawn and copied.
        QPainter tilePainter(&tile);
        paintPicture(tilePainter, QRectF(0, 0, side, side), record, *picture, badge);
    }
    painter.drawPixmap(square.topLeft(), tile);
    // The cache owns the copy and may delete it at any later insert, so no pointer from object()
    // may be kept. Pixmaps share their data, so the copy is cheap.
    drawnTiles().insert(key, new QPixmap(tile));
}

void FilePreviewTile::paintPicture(QPainter& painter, const QRectF& square, const qx::FileRecord& record,
                                   const QImage& image, bool badge) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(square, 8, 8);
    painter.setClipPath(clip);
    // Fill the square, aspect kept, the overflow cropped.
    const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
    // A picture of 4000 × 3000 in a square of 48 becomes 64 × 48, and the clip cuts 8 from each
    // side.
    const QSizeF filled = logical.scaled(square.size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(square.center().x() - filled.width() / 2, square.center().y() - filled.height() / 2,
                             filled.width(), filled.height()),
                      image);
    // The clip must end before the badge is painted, or its overhang would be cut off.
    painter.setClipping(false);
    painter.setPen(QPen(Palette::outline(), 0.5));
    painter.setBrush(Qt::NoBrush);
    // Moving the outline in by half its width of 0.5 keeps the whole stroke inside the square.
    painter.drawRoundedRect(square.adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    if (badge) paintBadge(painter, square, record);
    painter.restore();
}

void FilePreviewTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, 0, size_, size_), record_, picture_);
}

}  // namespace qxapp
