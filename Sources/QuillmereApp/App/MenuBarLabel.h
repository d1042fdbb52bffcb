// The tray icon: a lens drawn in code with, beside it, the indexing progress ("12/340") or
// the number of new files waiting; the same words in the tooltip. Clicking it drops the
// compact arrivals window; its menu opens the windows and quits. It is also the one object
// that is always there to hear "openQuillmereWindow" (the notification's object is a window
// id) and open that window through the scenes.
//
//   qxapp::MenuBarLabel label(model, [&](const QString& id) { scenes.open(id); });
//
// Main thread only. Where the desktop has no tray the label still answers the notification.
#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace qxapp {

class AppModel;

class MenuBarLabel final : public QObject {
    Q_OBJECT

public:
    MenuBarLabel(AppModel& app, std::function<void(const QString& id)> openWindow, QObject* parent = nullptr);
    ~MenuBarLabel() override;

    // The text beside the lens: the indexing progress, else (organising on) the count of
    // new files, else nothing.
    QString text() const;
    // "Quillmere, 5 file nuovi" while files wait, else "Quillmere".
    QString accessibleLabel() const;
    QString toolTip() const;
    // The lens, 16 units on a side, scaled to `side` pixels, stroked in `color`.
    static QImage lens(int side, const QColor& color);
    // The tray picture: the lens with the text drawn into it.
    QIcon icon() const;

    QSystemTrayIcon* tray() const { return tray_; }
    QMenu* menu() const { return menu_; }
    void setMenu(QMenu* menu);

signals:
    // A click on the icon: show or hide the compact arrivals window.
    void activated();

private:
    void redraw();

    AppModel& app_;
    std::function<void(const QString&)> openWindow_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace qxapp
