// Empties a layout that a view fills anew on each change: its widgets and nested layouts are
// deleted at once. The last `keep` items stay, for a list that ends in a stretch.
//
//   qxapp::clearLayout(rows_, 1);   // the rows go, the closing stretch stays
//
// Only for widgets that cannot be running the event that led here; a row whose own button
// asked for the change goes with retireLater(). Main thread only.
#pragma once

#include <QLayout>
#include <QWidget>

namespace qxapp {

inline void clearLayout(QLayout* layout, int keep = 0) {
    while (layout->count() > keep) {
        QLayoutItem* item = layout->takeAt(0);
        if (QLayout* nested = item->layout()) clearLayout(nested);
        delete item->widget();
        delete item;
    }
}

}  // namespace qxapp
