// Draws the rows of the history list: a day's title, or one journal entry as its time, the
// old name struck through over what became of it, where it went, and "Annulla" (or
// "Ripristina" for a move to the Trash) until it is undone, then "Annullato". A click on the
// button asks for the undo through undoRequested, with a copy of the entry.
//
//   auto* delegate = new qxapp::HistoryRowDelegate(list);
//   list->setItemDelegate(delegate);
//   connect(delegate, &qxapp::HistoryRowDelegate::undoRequested, page, &Page::undo);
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
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where an entry row's button sits inside the row's rectangle; empty when it has none.
    static QRect buttonRect(const QRect& row, const qx::JournalEntry& entry);
    static QString buttonTitle(const qx::JournalEntry& entry);

signals:
    void undoRequested(const qx::JournalEntry& entry);
};

}  // namespace qxapp
