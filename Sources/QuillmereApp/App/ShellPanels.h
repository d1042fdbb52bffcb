// The pieces the shell hosts but other folders build: the quick-search panel, the toast
// panel, the onboarding, the compact arrivals queue of the tray window, and the views the
// screenshots show. The shell reaches them only through this file, so its launch sequence
// and its tests stand on the two small interfaces below.
//
// Main thread only.
#pragma once

#include "QuillmereApp/Model/Toast.h"

#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace qxapp {

class AppModel;

// The floating quick-search panel.
class QuickSearchPanel {
public:
    virtual ~QuickSearchPanel() = default;
    virtual void show() = 0;
    virtual void toggle() = 0;
    virtual bool isShown() const = 0;
};

// The toast panel.
class ToastPanel {
public:
    virtual ~ToastPanel() = default;
    virtual void show(const Toast& toast) = 0;
};

class ShellPanels final {
public:
    static std::unique_ptr<QuickSearchPanel> quickSearch(AppModel& app);
    static std::unique_ptr<ToastPanel> toasts(AppModel& app);
    // The onboarding's content; `finish` closes it and opens the main window.
    static QWidget* onboarding(AppModel& app, std::function<void()> finish);
    // The arrivals queue, compact (the tray window, the screenshots) or full (the page).
    static QWidget* arrivals(AppModel& app, bool compact);

    // For the screenshots: a search model of their own that is searching `query`, whether it
    // is still at it, the search card showing it, and the toast card.
    static QObject* searchModel(AppModel& app, const QString& query);
    static bool isSearching(QObject* searchModel);
    static QWidget* quickSearchView(QObject* searchModel, AppModel& app);
    static QWidget* toastView(const Toast& toast);
};

}  // namespace qxapp
