#include "QuillmereApp/Shared/FileThumbnail.h"

#include "QuillmereApp/Design/Controls/Spinner.h"
#include "QuillmereApp/Design/Palette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qxapp {

FileThumbnail::FileThumbnail(const QString& path, QSizeF size, QWidget* parent)
    : QWidget(parent), path_(path), size_(size), spinner_(new Spinner(16, this)) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    Palette::repaintOnChange(this);
    // A picture already in memory shows at once.
    thumbnail_ = ThumbnailCache::shared().peek(path_, size_);
    spinner_->setVisible(!thumbnail_);
}

QSize FileThumbnail::sizeHint() const { return {int(std::ceil(size_.width())), int(std::ceil(size_.height()))}; }

void FileThumbnail::setPath(const QString& path) {
    if (path == path_) return;
    path_ = path;
    stale_ = true;
    if (auto cached = ThumbnailCache::shared().peek(path_, size_)) thumbnail_ = cached;
    spinner_->setVisible(!thumbnail_);
    update();
    if (isVisible()) load();
}

void FileThumbnail::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) load();
}

void FileThumbnail::load() {
    stale_ = false;
    loading_ = true;
    const QString asked = path_;
    ThumbnailCache::shared().request(asked, size_, this, [this, asked](const Thumbnail& thumbnail) {
        if (asked != path_) return;  // an answer for a path no longer shown
        loading_ = false;
        thumbnail_ = thumbnail;
        spinner_->hide();
        update();
        emit loaded();
    });
}

void FileThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, size_.width(), size_.height());
    if (!thumbnail_ || thumbnail_->image.isNull()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::fill());
        painter.drawRoundedRect(frame, 6, 6);
        return;
    }
    const QImage& image = thumbnail_->image;
    const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
    const QSizeF fitted = logical.scaled(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(frame.center().x() - fitted.width() / 2, frame.center().y() - fitted.height() / 2,
                        fitted.width(), fitted.height());
    painter.drawImage(target, image);
}

void FileThumbnail::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

}  // namespace qxapp
