// Removes a page's rows when the page draws them anew. A row may be running the click that
// led here (its own remove or save button), so it is hidden at once and deleted only when
// control returns to the event loop; `rows` is left empty.
//
//   qxapp::retireLater(rows_);   // then build the new rows
//
// Main thread only.
#pragma once

namespace qxapp {

template <typename Rows>
void retireLater(Rows& rows) {
    for (auto* row : rows) {
        row->hide();
        row->deleteLater();
    }
    rows.clear();
}

}  // namespace qxapp
