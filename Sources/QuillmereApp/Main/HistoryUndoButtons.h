// The «Annulla» / «Ripristina» buttons of the history list as real buttons: each takes the
// keyboard focus, shows its pressed state, and reads to a screen reader as its title and the
// old name («Annulla fattura.pdf»). The list holds up to 2,000 entries drawn by a delegate, so
// buttons are made only for the rows on screen, kept in a pool and moved as the list scrolls.
//
//   auto* buttons = new qxapp::HistoryUndoButtons(list, model);
//   connect(buttons, &qxapp::HistoryUndoButtons::undoRequested, page, &Page::undo);
//
// Main thread only.
#pragma once

#include "QXCore/JournalEntry.h"

#include <QObject>

#include <vector>

class QListView;

namespace qxapp {

class HistoryListModel;
class PillButton;

class HistoryUndoButtons final : public QObject {
    Q_OBJECT

public:
    HistoryUndoButtons(QListView* list, HistoryListModel* model);

    // The buttons shown now, top to bottom.
    std::vector<PillButton*> shown() const;
    // Places the buttons over the rows on screen; runs by itself on every scroll and change.
    void place();

signals:
    void undoRequested(const qx::JournalEntry& entry);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();

    QListView* list_;
    // Kept apart from list_: the filter still sees the viewport's events while the list is being
    // destroyed, when list_ is no longer a list to ask.
    QWidget* viewport_;
    HistoryListModel* model_;
    std::vector<PillButton*> pool_;
    std::vector<int> rows_;  // the row each pooled button stands for, -1 when unused
    bool scheduled_ = false;
};

}  // namespace qxapp
