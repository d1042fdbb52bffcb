// What lives outside any window, one per process (the application delegate of the macOS
// design): builds the app model, wires the quick-search panel, the toast panel, the global
// shortcut and the model's request for the panel, starts the model, keeps the toast panel in
// step with the model's toast, and decides which window opens at launch. openWindow() brings
// a window forward by its id ("main", "onboarding"); when there is none it asks the tray icon
// to open it, 0.2 s later, with ShellSignals::openWindowRequested.
//
//   qxapp::AppShell shell(setup);   // registers the font, builds the model
//   shell.noteLoginLaunch();         // a login launch comes with "--autostart"
//   shell.launch();                  // the launch sequence
//
// Main thread only. The handlers it leaves behind hold it weakly.
#pragma once

#include "QuillmereApp/App/KeyGrabber.h"
#include "QuillmereApp/App/LaunchOptions.h"
#include "QuillmereApp/App/ShellPanels.h"
#include "QuillmereApp/Model/AppServices.h"
#include "QuillmereApp/Model/AppSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace qxapp {

class AppModel;
class ShortcutRegistry;

class AppShell final : public QObject {
    Q_OBJECT

public:
    static constexpr auto shortcutMigratedKey = AppSettings::shortcutMigratedKey;
    static constexpr int toastPollMs = 250;
    static constexpr int openFallbackMs = 200;
    static constexpr int firstRunCloseMs = 100;

    // What the process gives the shell; tests replace the parts that reach the desktop.
    struct Setup {
        ServiceFactory services;
        LaunchOptions options;
        std::function<std::unique_ptr<KeyGrabber>()> grabber = &KeyGrabber::forThisSession;
        std::function<std::unique_ptr<QuickSearchPanel>(AppModel&)> quickSearch = &ShellPanels::quickSearch;
        std::function<std::unique_ptr<ToastPanel>(AppModel&)> toasts = &ShellPanels::toasts;
        // Ends the process at once (the settings are already on disk by then).
        std::function<void()> exitProcess;
    };

    explicit AppShell(Setup setup, QObject* parent = nullptr);
    ~AppShell() override;

    AppModel& app() { return *app_; }
    QuickSearchPanel* quickSearch() const { return quickSearch_.get(); }
    ToastPanel* toasts() const { return toasts_.get(); }
    ShortcutRegistry& shortcuts() { return *shortcuts_; }
    bool shortcutsReady() const { return bool(shortcuts_); }
    bool launchedAtLogin() const { return launchedAtLogin_; }
    const LaunchOptions& options() const { return options_; }

    // Whether this launch is the one at login; before launch().
    void noteLoginLaunch();
    // The launch sequence: panels, shortcut, model start, the first window.
    void launch();
    // Writes every setting to disk, then ends the process at once: there is no clean-up step.
    void writeSettingsAndExit();
    // A later launch (another "quillmere", a click on the launcher) with its arguments:
    // "--search" opens the panel; otherwise the main window comes forward when none is shown.
    void handleArguments(const QStringList& arguments);
    // The launcher clicked again: when no window is visible, opens the main window. Always true.
    bool reopen();

    void openWindow(const QString& id);
    void finishOnboarding();

    // Shows `window`, un-minimized, raised and active.
    static void bringForward(QWidget* window);

    // The top-level window whose id (object name) contains `id`, first in the window list.
    static QWidget* findWindow(const QString& id, bool exact = false);

signals:
    // The global shortcut was released (after the panel was toggled).
    void shortcutReleased();

private:
    void migrateShortcut();
    void observeToasts();
    void pollToast();

    LaunchOptions options_;
    Setup setup_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<QuickSearchPanel> quickSearch_;
    std::unique_ptr<ToastPanel> toasts_;
    std::unique_ptr<ShortcutRegistry> shortcuts_;
    QTimer observer_;
    std::optional<qx::Uuid> lastToast_;
    bool launchedAtLogin_ = false;
};

}  // namespace qxapp
