// Draws the rows of the history list: a day's title, or one journal entry as its time (digits
// of equal width), the old name struck through over what became of it, where it went, and,
// once it is undone, "Annullato". Until then the row's "Annulla" (or "Ripristina" for a move
// to the Trash) is a real button laid over buttonRect() by HistoryUndoButtons.
//
//   list->setItemDelegate(new qxapp::HistoryRowDelegate(list));
//
// Main thread only.
#pragma once

#include "QXCore/JournalEntry.h"

#include <QStyledItemDelegate>

namespace qxapp {

class HistoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int sidePadding = 24;
    static constexpr int timeWidth = 52;
    static constexpr int placeWidth = 210;
    static constexpr int minimumStateWidth = 92;
    // Wide enough for the widest button, "Ripristina", in the brand font.
    static int stateWidth();
    static constexpr int buttonHeight = 30;

    explicit HistoryRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where an entry row's button sits inside the row's rectangle; empty when it has none.
    static QRect buttonRect(const QRect& row, const qx::JournalEntry& entry);
    static QString buttonTitle(const qx::JournalEntry& entry);
};

}  // namespace qxapp
