// Builds the page of a main-window section with the one app model: the arrivals queue in a
// scroll view, the search, history, rules and folders pages, and the project page.
// `retarget` moves a project page to another project without building it again.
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
    // True when `page`, built for a project, now shows `projectID`.
    static bool retarget(QWidget* page, int64_t projectID);
};

}  // namespace qxapp
