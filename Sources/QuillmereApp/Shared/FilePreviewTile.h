// The square picture at the start of a search result row: the file's real thumbnail when one
// can be made (photos, screenshots, and PDF, PNG, JPG, JPEG, HEIC, WEBP, GIF, TIFF files),
// the file's icon for applications and folders, and otherwise the coloured FileTile. A
// thumbnail is clipped to a rounded square with a hairline border and carries the extension
// as a small badge overhanging its bottom-right corner. paint() draws the same for delegates.
//
//   auto* tile = new qxapp::FilePreviewTile(hit.record);          // 48 px; asks for 96 × 96
//   tile->setRecord(other);                                         // the old picture stays
//   qxapp::FilePreviewTile::paint(painter, rect, record, ThumbnailCache::shared().peek(path, {96, 96}));
//
// Main thread only.
#pragma once

#include "QuillmereApp/Shared/ThumbnailCache.h"

#include "QXIndex/FileRecord.h"

#include <QWidget>

#include <optional>

class QPainter;

namespace qxapp {

class FilePreviewTile : public QWidget {
    Q_OBJECT

public:
    static constexpr double defaultSize = 48;

    explicit FilePreviewTile(const qx::FileRecord& record, double size = defaultSize, QWidget* parent = nullptr);

    void setRecord(const qx::FileRecord& record);
    const qx::FileRecord& record() const { return record_; }
    // The picture shown in place of the FileTile, if any.
    const std::optional<QImage>& picture() const { return picture_; }

    // Whether the tile asks for a thumbnail at all.
    static bool hasPreview(const qx::FileRecord& record);
    // Applications and folders show their icon, never a thumbnail nor the badge.
    static bool showsIcon(const qx::FileRecord& record);
    // Draws the tile: `picture` when set, else the FileTile. A tile with a picture is kept
    // as drawn (a small bounded cache), so a list repainting it costs one copy.
    static void paint(QPainter& painter, const QRectF& rect, const qx::FileRecord& record,
                      const std::optional<QImage>& picture);

    QSize sizeHint() const override;

signals:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void load();
    static void paintPicture(QPainter& painter, const QRectF& square, const qx::FileRecord& record, const QImage& image,
                             bool badge);

    qx::FileRecord record_;
    double size_;
    std::optional<QImage> picture_;
    bool stale_ = true;
};

}  // namespace qxapp
