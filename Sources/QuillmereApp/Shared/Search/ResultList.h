// A scrolling list of search results drawn from a ResultListModel by ResultRowDelegate: the
// same view for the quick-search panel, the search page and a project page. The header of the
// section scrolled under the top stays pinned there, and a selection moved under it (after ↑)
// is scrolled down to sit below it. A click selects, a double click activates, a click on a
// header toggles its section. What any of these does is the owner's business: the list only
// asks, through its signals.
//
//   auto* list = new qxapp::ResultList(rows, qxapp::ResultList::Keys::own);
//   connect(list, &ResultList::selectRequested, owner, [&](int64_t id) { model.setSelection(id); });
//   connect(list, &ResultList::activated, owner, [&](int64_t id) { open(id); });
//
// For accessibility every row is an element of the list: a hit reads its texts, says whether it
// is selected, and offers its default action (the double click's) and «Mostra nella cartella»;
// a header gives its label, its value («aperto», «chiuso») and its hint apart, and toggles.
// Main thread only.
#pragma once

#include "QuillmereApp/Shared/Search/ResultListModel.h"

#include <QAccessible>
#include <QListView>

#include <optional>
#include <vector>

class QAbstractButton;

namespace qxapp {

class KeyActions;
class PinnedHeader;

class ResultList final : public QListView {
    Q_OBJECT

public:
    // `own`: the list takes the focus and moves its selection with ↑ and ↓ and opens with
    // Return (the pages). `owner`: the keys stay where they are (the panel's field).
    enum class Keys { own, owner };
    static const QString revealAction;  // «Mostra nella cartella»

    ResultList(ResultListModel& rows, Keys keys, QWidget* parent = nullptr);
    ~ResultList() override;

    ResultListModel& rows() const { return rows_; }
    // The list's keys (↓, ↑, open), none with `owner`.
    const KeyActions* keys() const { return keys_ == Keys::own ? actions_ : nullptr; }
    // Where a hit's row is in the viewport; empty when it is not in the list.
    QRect rowRect(int64_t id) const;
    // The pinned header while one is shown, else nullptr.
    QAbstractButton* pinnedHeader() const;
    std::optional<QString> pinnedTitle() const;
    // Brings a hit's row to the top of the viewport.
    void scrollToTop(int64_t id);
    // Scrolls a row into view by the least amount, below the pinned header.
    void reveal(int row);

    // For the accessibility interface: the element of one row (owned by QAccessible).
    QAccessibleInterface* accessibleRow(int row) const;
    // Runs a row's accessible action: the press action or revealAction.
    void runAction(int row, const QString& action);

signals:
    void selectRequested(int64_t id);
    void activated(int64_t id);
    void revealRequested(int64_t id);
    void contextMenuRequested(int64_t id, const QPoint& globalPosition);
    void sectionToggled(const QString& title);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updatePin();
    void forgetAccessibleRows();
    int rowAt(const QPoint& position) const;
    void step(int by);
    void openSelection();

    ResultListModel& rows_;
    Keys keys_;
    KeyActions* actions_;
    PinnedHeader* pinned_;
    mutable std::vector<QAccessible::Id> accessibleRows_;
};

}  // namespace qxapp
