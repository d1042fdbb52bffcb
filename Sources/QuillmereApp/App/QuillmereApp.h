// The application as the user sees it: its windows, its tray icon and its commands, over the
// one AppShell (the model and what lives outside any window). The windows are opened by id
// and built on demand: "main" (the main window, 1160 × 720, with the menu bar), "onboarding"
// ("Benvenuto in Quillmere"), "settings"; the tray icon and its compact arrivals window live
// for the whole process. Closing a window only closes it: the process and the tray stay.
//
//   qxapp::QuillmereApp quillmere(std::move(setup));
//   quillmere.launch();                  // the shell's launch sequence
//   quillmere.searchAction()->trigger(); // the menu command "Cerca…"
//
// Main thread only.
#pragma once

#include "QuillmereApp/App/AppShell.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class QMenu;
class QMenuBar;
#include <QMargins>
#include <QRect>
#include <QWidget>

#include <optional>

namespace qxapp {

class TrayIcon;

class QuillmereApp final : public QObject {
    Q_OBJECT

public:
    static constexpr int mainWidth = 1160;
    static constexpr int mainHeight = 720;
    // What a window manager's frame usually adds around a window (title bar above).
    static constexpr QMargins frameAllowance{8, 40, 8, 8};

    // A window's client geometry of at most `wanted`, inside `available` with room for the
    // frame, centred on `centre` (default: the area's centre) and moved back inside.
    static QRect fitted(QSize wanted, const QRect& available, std::optional<QPoint> centre = std::nullopt);
    // The available area of the screen `near` is on, else of the screen under the pointer.
    static QRect availableArea(const QWidget* near);

    explicit QuillmereApp(AppShell::Setup setup, QObject* parent = nullptr);
    ~QuillmereApp() override;

    AppShell& shell() { return *shell_; }
    TrayIcon& trayIcon() { return *trayIcon_; }

    // Will-finish and did-finish launching, in that order.
    void launch();
    // Builds the window of a scene and brings it forward (the tray icon's open action).
    void open(const QString& id);
    QWidget* window(const QString& id) const;
    // Quits: the shell writes the settings and ends the process.
    void quit();

    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* searchAction() const { return search_; }
    QAction* undoLastAction() const { return undoLast_; }
    QAction* settingsAction() const { return settings_; }
    QAction* quitAction() const { return quit_; }
    QMenu* trayMenu() const { return trayMenu_.get(); }
    // The compact arrivals window dropped by the tray icon.
    void toggleTrayWindow();
    QWidget* trayWindow() const { return trayWindow_; }

private:
    QWidget* buildMain();
    QWidget* buildOnboarding();
    QWidget* buildSettings();
    void fillMenuBar(QMenuBar* bar);
    void buildTrayMenu();
    void refreshTrayMenu();

    std::unique_ptr<AppShell> shell_;
    std::unique_ptr<TrayIcon> trayIcon_;
    std::unique_ptr<QMenu> trayMenu_;
    QAction* checkForUpdates_;
    QAction* search_;
    QAction* undoLast_;
    QAction* settings_;
    QAction* quit_;
    QAction* openMain_;
    QAction* traySearch_ = nullptr;
    QAction* trayDownload_ = nullptr;
    QPointer<QWidget> trayWindow_;
};

}  // namespace qxapp
