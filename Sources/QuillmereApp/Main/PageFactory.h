// Builds the page of a main-window section with the one app model: the arrivals queue in a
// scroll view, the search, history, rules and folders pages, and the project page.
// Another project gets a page of its own: the project page reads its project once, when built.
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
