// The row of what a search understood, as the quick-search panel and the search page both
// show it: "Ho capito:" and one pill per filter (a click takes the filter out or puts it
// back) while there are filters, then the technical-files toggle at the far end.
//
//   qxapp::FilterChips::fill(row, model, rowWidget, Qt::NoFocus);   // again on each change
//
// Main thread only.
#pragma once

#include <Qt>

class QHBoxLayout;
class QWidget;

namespace qxapp {

class QuickSearchModel;

class FilterChips final {
public:
    // Empties `row` (deleting its widgets) and fills it anew for the model's filters; the new
    // widgets are children of `parent` and the pills take `pillFocus`.
    static void fill(QHBoxLayout* row, QuickSearchModel& model, QWidget* parent, Qt::FocusPolicy pillFocus);
};

}  // namespace qxapp
