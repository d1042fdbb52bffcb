/*
 * Keeps a pool of real buttons over the entry rows on screen. Scrolling calls place() at once,
 * while model changes, resizes and the first show go through schedule(), which waits for the event
 * loop. pool_ and rows_ run in parallel: a click looks up its slot in rows_ to find the entry and
 * emits undoRequested(), leaving the undo itself to the receiver.
 */
#include "QuillmereApp/Main/HistoryUndoButtons.h"

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Main/HistoryListModel.h"
#include "QuillmereApp/Main/HistoryRowDelegate.h"

#include <QEvent>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

namespace qxapp {

HistoryUndoButtons::HistoryUndoButtons(QListView* list, HistoryListModel* model)
    : QObject(list), list_(list), viewport_(list->viewport()), model_(model) {
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryUndoButtons::place);
    connect(model_, &QAbstractItemModel::modelReset, this, &HistoryUndoButtons::schedule);
    connect(model_, &QAbstractItemModel::dataChanged, this, &HistoryUndoButtons::schedule);
    viewport_->installEventFilter(this);
    schedule();
}

// After a change the view lays its rows out later: the buttons follow once it has.
void HistoryUndoButtons::schedule() {
    // Several changes before the timer fires end in a single place().
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        place();
    });
}

bool HistoryUndoButtons::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) schedule();
    return QObject::eventFilter(watched, event);
}

void HistoryUndoButtons::place() {
    QWidget* viewport = list_->viewport();
    size_t used = 0;
    // With no row at the top left corner the walk starts from row 0.
    const QModelIndex first = list_->indexAt(QPoint(1, 0));
    for (int r = first.isValid() ? first.row() : 0; r < model_->rowCount(); ++r) {
        const QRect rowRect = list_->visualRect(model_->index(r));
        // Rows run downwards, so the first one below the viewport ends the walk and the pool stays
        // about as large as one screen of rows.
        if (rowRect.top() > viewport->height()) break;
        const auto& row = model_->row(r);
        if (row.isHeader || rowRect.isEmpty()) continue;
        const QRect button = HistoryRowDelegate::buttonRect(rowRect, row.entry);
        if (button.isEmpty()) continue;
        if (used == pool_.size()) {
            auto* made =
                new PillButton(QString(), PillButton::Kind::tonal, HistoryRowDelegate::buttonHeight, false, viewport);
            made->setFocusPolicy(Qt::TabFocus);
            // The click handler captures the slot, not the row, because a button stands for other
            // rows as the list scrolls. The pool never shrinks, so a slot stays valid.
            const size_t slot = pool_.size();
            connect(made, &QAbstractButton::clicked, this, [this, slot] {
                const int at = rows_[slot];
                // Between a model reset and the delayed place(), rows_ can still hold a row number
                // the shorter model no longer has.
                if (at < 0 || at >= model_->rowCount()) return;
                // A copy: the undo rebuilds the model, and the row with it.
                const qx::JournalEntry entry = model_->row(at).entry;
                emit undoRequested(entry);
            });
            pool_.push_back(made);
            rows_.push_back(-1);
        }
        PillButton* b = pool_[used];
        rows_[used] = r;
        const QString title = HistoryRowDelegate::buttonTitle(row.entry);
        if (b->text() != title) b->setText(title);
        b->setAccessibleName(title + u' ' + row.oldName);
        b->setGeometry(button);
        b->show();
        ++used;
    }
    // Buttons beyond the rows in use are hidden and marked -1: with 12 in the pool and 9 used,
    // slots 9 to 11.
    for (size_t i = used; i < pool_.size(); ++i) {
        rows_[i] = -1;
        pool_[i]->hide();
    }
}

// Goes by rows_, not by widget visibility. place() fills the slots in row order, which gives the
// top-to-bottom order.
std::vector<PillButton*> HistoryUndoButtons::shown() const {
    std::vector<PillButton*> out;
    for (size_t i = 0; i < pool_.size(); ++i) {
        if (rows_[i] >= 0) out.push_back(pool_[i]);
    }
    return out;
}

}  // namespace qxapp
