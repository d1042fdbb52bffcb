/*
 * Shows one file's picture at a fixed size and can act as a button for assistive tools. The
 * constructor and setPath() take a picture from memory if there is one; load() then asks
 * ThumbnailCache for the current path, at once if the widget is visible or else from showEvent().
 * stale_ records that a request is still due. A mouse double click and the accessible press both
 * end in doubleClicked(), which the owner connects to its action.
 */
#include "QuillmereApp/Shared/FileThumbnail.h"

#include "QuillmereApp/Design/Controls/Spinner.h"
#include "QuillmereApp/Design/Palette.h"

#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qxapp {

namespace {

// An activatable thumbnail reads as a button whose press opens the file; a plain one is
// left out of the accessibility tree (the view that shows it names the file).
class ThumbnailAccessible final : public QAccessibleWidget {
public:
    explicit ThumbnailAccessible(FileThumbnail* view)
        : QAccessibleWidget(view, view->isActivatable() ? QAccessible::Button : QAccessible::NoRole) {}
    QStringList actionNames() const override {
        return static_cast<FileThumbnail*>(widget())->isActivatable() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& action) override {
        auto* view = static_cast<FileThumbnail*>(widget());
        // Emits the signal of a real double click, so the owner needs a single connection for both
        // ways.
        if (action == pressAction() && view->isActivatable()) emit view->doubleClicked();
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (!static_cast<FileThumbnail*>(widget())->isActivatable()) s.invisible = true;
        return s;
    }
};

QAccessibleInterface* thumbnailAccessible(const QString& className, QObject* object) {
    // Qt calls this with class names from the object's class upwards, so the name must match
    // exactly, namespace included. Returning null leaves other objects to other factories.
    if (className == QLatin1String("qxapp::FileThumbnail") && object && object->isWidgetType())
        return new ThumbnailAccessible(static_cast<FileThumbnail*>(object));
    return nullptr;
}

}  // namespace

FileThumbnail::FileThumbnail(const QString& path, QSizeF size, QWidget* parent)
    : QWidget(parent), path_(path), size_(size), spinner_(new Spinner(16, this)) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    // Centred just once, since the fixed size rules out a later resize.
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    Palette::repaintOnChange(this);
    // The static's initialiser installs the factory once per process, with the first thumbnail;
    // the comma expression only gives it a value.
    static const bool factoryInstalled = (QAccessible::installFactory(thumbnailAccessible), true);
    (void)factoryInstalled;
    // A picture already in memory shows at once.
    thumbnail_ = ThumbnailCache::shared().peek(path_, size_);
    spinner_->setVisible(!thumbnail_);
}

QSize FileThumbnail::sizeHint() const {
    return {int(std::ceil(size_.width())), int(std::ceil(size_.height()))};
}

void FileThumbnail::setPath(const QString& path) {
    if (path == path_) return;
    path_ = path;
    stale_ = true;
    // Without a cached picture the previous one is left in place, and the spinner shows only when
    // there is none at all.
    if (auto cached = ThumbnailCache::shared().peek(path_, size_)) thumbnail_ = cached;
    spinner_->setVisible(!thumbnail_);
    update();
    if (isVisible()) load();
}

void FileThumbnail::setActivatable(const QString& name) {
    activatable_ = true;
    setAccessibleName(name);
    setFocusPolicy(Qt::TabFocus);
}

void FileThumbnail::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Also covers the first show, as stale_ starts out true.
    if (stale_) load();
}

void FileThumbnail::load() {
    stale_ = false;
    const QString asked = path_;
    ThumbnailCache::shared().request(asked, size_, this, [this, asked](const Thumbnail& thumbnail) {
        // With paths A and then B set in quick succession, the answer for A finds B in path_ and
        // is dropped.
        if (asked != path_) return;  // an answer for a path no longer shown
        // Icons are accepted here too. An answer with a null image still stops the spinner, and
        // paintEvent() goes on drawing the placeholder.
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
    // A picture of 2000 × 1000 in a frame of 210 × 250 becomes 210 × 105, with 72.5 free above and
    // below. Smaller pictures are enlarged the same way.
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
