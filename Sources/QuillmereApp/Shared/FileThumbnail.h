// The picture of one file at a fixed size: a rounded placeholder in the neutral fill with a
// small spinner until the picture arrives, then the picture fitted inside (aspect kept,
// centred). The picture is asked of ThumbnailCache while the view is shown; given another
// path, the old picture stays until the new one arrives. On its own it is not an
// accessibility element; made activatable it is a button whose press is a double click.
//
//   auto* thumb = new qxapp::FileThumbnail(path, QSizeF(210, 250));
//   thumb->setActivatable(QStringLiteral("Anteprima di fattura.pdf"));
//   connect(thumb, &qxapp::FileThumbnail::doubleClicked, pane, &Pane::open);
//   thumb->setPath(other);
//
// Main thread only.
#pragma once

#include "QuillmereApp/Shared/ThumbnailCache.h"

#include <QWidget>

#include <optional>

namespace qxapp {

class Spinner;

class FileThumbnail : public QWidget {
    Q_OBJECT

public:
    FileThumbnail(const QString& path, QSizeF size, QWidget* parent = nullptr);

    void setPath(const QString& path);
    // Announced as a button named `name`; its default action emits doubleClicked().
    void setActivatable(const QString& name);
    bool isActivatable() const { return activatable_; }
    const QString& path() const { return path_; }
    const std::optional<Thumbnail>& thumbnail() const { return thumbnail_; }

    QSize sizeHint() const override;

signals:
    void doubleClicked();
    // A picture (or the icon) arrived for the current path.
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void load();

    QString path_;
    QSizeF size_;
    std::optional<Thumbnail> thumbnail_;
    Spinner* spinner_;
    bool stale_ = true;  // the path changed since the last request
    bool activatable_ = false;
};

}  // namespace qxapp
