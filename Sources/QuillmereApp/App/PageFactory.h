// Builds the page of a main-window section with the one app model: the arrivals queue in a
// scroll view, the search, history, rules and folders pages, and the project page.
// Another project gets a page of its own: the project page reads its project once, when built.
// It lives with the application, which composes the views: the main window is handed it, so
// that the main window's pages and the arrivals queue need not know each other.
//
//   auto* content = new qxapp::MainWindow(app, qxapp::PageFactory::make);
//
// Main thread only.
#pragma once

#include "QuillmereApp/Main/Section.h"

class QWidget;

namespace qxapp {

class AppModel;

class PageFactory final {
public:
    static QWidget* make(const Section& section, AppModel& app);
};

}  // namespace qxapp
