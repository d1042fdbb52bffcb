/*
 * Turns mouse, keyboard and accessibility input on rows into signals, and leaves the selection and
 * the sections to whoever listens. A selection makes a round trip: selectRequested goes out, and
 * when the model's selection then moves, selectionMoved comes back and reveal() scrolls to the
 * row. updatePin() works out the pinned header afresh from the scroll position, so it must run
 * after whatever moves or changes rows. Accessible row elements are created on demand, cached by
 * row number and dropped when the model resets.
 */
#include "QuillmereApp/Shared/Search/ResultList.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Shared/KeyActions.h"
#include "QuillmereApp/Shared/Search/ResultRowDelegate.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

namespace qxapp {

const QString ResultList::revealAction = QStringLiteral("Mostra nella cartella");

// The copy of a section's header laid over the top of the viewport while its section scrolls
// under it; a click toggles the section like the header itself.
class PinnedHeader final : public QAbstractButton {
public:
    explicit PinnedHeader(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // Hidden explicitly, as a child widget would otherwise appear together with its parent.
        // updatePin() decides when to show it.
        hide();
    }
    const ResultListModel::Row& row() const { return row_; }
    void setRow(const ResultListModel::Row& row) {
        // A copy, not a reference, because the model's rows can be replaced while the header is
        // still on screen.
        row_ = row;
        setAccessibleName(ResultListModel::accessibleText(row_));
        setAccessibleDescription(ResultListModel::accessibleHint(row_));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The opaque fill comes first: the list's rows pass underneath and would show through the
        // header.
        p.fillRect(rect(), Palette::surface());
        ResultRowDelegate::paintHeader(
            p, rect().adjusted(ResultRowDelegate::sideMargin, 0, -ResultRowDelegate::sideMargin, 0), row_);
    }

private:
    ResultListModel::Row row_;
};

namespace {

// One row of the list for assistive technologies.
class ResultRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Bound to a row number, not to a hit, so an element is good only while the rows keep their
    // order. The QPointer turns null when the list is destroyed, which makes isValid() false.
    ResultRowAccessible(ResultList* list, int row) : list_(list), row_(row) {}

    int row() const { return row_; }
    bool isValid() const override { return list_ && row_ >= 0 && row_ < list_->rows().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const auto& r = list_->rows().row(row_);
        // The header test comes first so that id() is asked only of rows that hold a hit.
        const bool selected = !r.isHeader && list_->rows().selection() == r.id();
        switch (t) {
            case QAccessible::Name: return ResultListModel::accessibleText(r);
            case QAccessible::Value: return ResultListModel::accessibleValue(r, selected);
            case QAccessible::Help: return ResultListModel::accessibleHint(r);
            default: return {};
        }
    }
    QRect rect() const override {
        if (!isValid()) return {};
        // visualRect() answers in viewport coordinates, while assistive technologies expect screen
        // coordinates.
        const QRect r = list_->visualRect(list_->model()->index(row_, 0));
        return QRect(list_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        return isValid() && list_->rows().row(row_).isHeader ? QAccessible::Button : QAccessible::ListItem;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const auto& r = list_->rows().row(row_);
        if (r.isHeader) {
            s.expandable = true;
            s.expanded = !r.collapsed;
            s.collapsed = r.collapsed;
        } else {
            s.selectable = true;
            s.selected = list_->rows().selection() == r.id();
        }
        // A row that is partly visible still intersects the viewport and does not count as
        // offscreen.
        if (!list_->viewport()->rect().intersects(list_->visualRect(list_->model()->index(row_, 0))))
            s.offscreen = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: with two base classes the action interface may sit at another address
        // than this, and the caller gets a bare void pointer.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        if (!isValid()) return {};
        if (list_->rows().row(row_).isHeader) return {pressAction()};
        return {pressAction(), ResultList::revealAction};
    }
    void doAction(const QString& name) override {
        if (isValid()) list_->runAction(row_, name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<ResultList> list_;
    int row_;
};

// Presents the rows as direct children of the list, in model order, so a child's index equals its
// row number, headers included.
class ResultListAccessible final : public QAccessibleWidget {
public:
    explicit ResultListAccessible(ResultList* list) : QAccessibleWidget(list, QAccessible::List) {}

    ResultList* list() const { return static_cast<ResultList*>(widget()); }
    int childCount() const override { return list()->rows().size(); }
    QAccessibleInterface* child(int index) const override { return list()->accessibleRow(index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const auto* row = dynamic_cast<const ResultRowAccessible*>(child)) return row->row();
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The point arrives in screen coordinates and indexAt() wants viewport ones.
        const QPoint local = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(local);
        return index.isValid() ? list()->accessibleRow(index.row()) : nullptr;
    }
};

// Qt tries the factory with the object's class name and then those of its base classes. Returning
// null for the rest leaves those widgets to their usual interfaces.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("qxapp::ResultList") && object && object->isWidgetType())
        return new ResultListAccessible(static_cast<ResultList*>(object));
    return nullptr;
}

}  // namespace

ResultList::ResultList(ResultListModel& rows, Keys keys, QWidget* parent)
    : QListView(parent), rows_(rows), keys_(keys) {
    // A static local, so the factory is installed once per process however many lists are built.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
    setFrameShape(QFrame::NoFrame);
    // The selection lives in ResultListModel as a hit's id; Qt's own selection is switched off so
    // that there are not two of them.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // reveal() and scrollToTop() subtract pixel distances from the scroll bar's value, which is
    // right only while the bar counts pixels and not items.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(keys_ == Keys::own ? Qt::StrongFocus : Qt::NoFocus);
    // Without tracking, move events would come only with a button held, and the cursor would not
    // change over headers.
    setMouseTracking(true);
    setUniformItemSizes(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; padding-top: 10px; padding-bottom: 10px; }"));
    setModel(&rows_);
    setItemDelegate(new ResultRowDelegate(this));
    // Any modifier held with these keys still moves and opens, as a list does.
    actions_ = new KeyActions(this);
    actions_->add({Qt::Key_Down}, QStringLiteral("Risultato seguente"), KeyActions::Modifiers::atLeast,
                  [this] { step(+1); });
    actions_->add({Qt::Key_Up}, QStringLiteral("Risultato precedente"), KeyActions::Modifiers::atLeast,
                  [this] { step(-1); });
    actions_->add({Qt::Key_Return, Qt::Key_Enter}, QStringLiteral("Apri"), KeyActions::Modifiers::atLeast,
                  [this] { openSelection(); });
    // A child of the viewport, so its geometry shares the coordinates of visualRect() and
    // indexAt().
    pinned_ = new PinnedHeader(viewport());
    connect(pinned_, &QAbstractButton::clicked, this, [this] { emit sectionToggled(pinned_->row().title); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ResultList::updatePin);
    // After a reset a row number may stand for another row, so the cached elements are dropped.
    connect(&rows_, &QAbstractItemModel::modelReset, this, [this] {
        forgetAccessibleRows();
        updatePin();
    });
    // The model uses dataChanged when rows keep their order and identity, so cached elements stay
    // usable; the pinned copy may still hold an old count or collapsed state.
    connect(&rows_, &QAbstractItemModel::dataChanged, this, [this] { updatePin(); });
    connect(&rows_, &ResultListModel::selectionMoved, this, [this](int row) {
        // The row is -1 when the selection is cleared or its hit has no row; the scroll position
        // then stays put.
        if (row >= 0) reveal(row);
    });
    Palette::repaintOnChange(viewport());
}

ResultList::~ResultList() {
    forgetAccessibleRows();
}

void ResultList::forgetAccessibleRows() {
    // The elements are registered with QAccessible, which would keep them after the list is gone
    // unless they are deleted by id.
    for (QAccessible::Id id : accessibleRows_) QAccessible::deleteAccessibleInterface(id);
    accessibleRows_.clear();
}

QAccessibleInterface* ResultList::accessibleRow(int row) const {
    if (row < 0 || row >= rows_.size()) return nullptr;
    // Zero marks a row whose element has not been made. With 5 rows and a first request for row 3,
    // the cache grows to five zeros and slot 3 gets its id; asking again returns the same element.
    if (accessibleRows_.size() < size_t(rows_.size())) accessibleRows_.resize(size_t(rows_.size()), 0);
    QAccessible::Id& id = accessibleRows_[size_t(row)];
    if (id == 0)
        id = QAccessible::registerAccessibleInterface(new ResultRowAccessible(const_cast<ResultList*>(this), row));
    return QAccessible::accessibleInterface(id);
}

void ResultList::runAction(int row, const QString& action) {
    if (row < 0 || row >= rows_.size()) return;
    const auto& r = rows_.row(row);
    if (r.isHeader) {
        if (action == QAccessibleActionInterface::pressAction()) emit sectionToggled(r.title);
        return;
    }
    // Copied before emitting, since a slot may replace the rows and leave r dangling.
    const int64_t id = r.id();
    if (action == QAccessibleActionInterface::pressAction())
        emit activated(id);
    else if (action == revealAction)
        emit revealRequested(id);
}

QRect ResultList::rowRect(int64_t id) const {
    const int row = rows_.rowOf(id);
    return row < 0 ? QRect() : visualRect(rows_.index(row));
}

QAbstractButton* ResultList::pinnedHeader() const {
    // isVisible() is also false while the list itself is not on screen. pinnedTitle() tests
    // isHidden() instead, which looks at the header alone and so answers before the window is
    // shown.
    return pinned_->isVisible() ? pinned_ : nullptr;
}

std::optional<QString> ResultList::pinnedTitle() const {
    if (pinned_->isHidden()) return std::nullopt;
    return pinned_->row().title;
}

int ResultList::rowAt(const QPoint& position) const {
    // The row beneath the pinned header is covered, so a point there must not count as a hit on
    // it.
    if (pinned_->isVisible() && pinned_->geometry().contains(position)) return -1;
    const QModelIndex index = indexAt(position);
    return index.isValid() ? index.row() : -1;
}

// The header of the section whose rows pass under the top is drawn there, on the surface.
void ResultList::updatePin() {
    const QModelIndex top = indexAt(QPoint(ResultRowDelegate::sideMargin + 1, 0));
    const int header = top.isValid() ? rows_.headerOf(top.row()) : -1;
    // A header whose top is at 0 or lower is itself in full view and needs no copy; at -5 it is
    // cut off and the copy takes over. Without headers, headerOf() gives -1 and nothing is pinned.
    if (header < 0 || visualRect(rows_.index(header)).top() >= 0) {
        pinned_->hide();
        return;
    }
    // This runs on each scroll step, so the row is copied and repainted only when the header was
    // hidden or its title, collapsed state or count differs.
    if (pinned_->isHidden() || pinned_->row().title != rows_.row(header).title ||
        pinned_->row().collapsed != rows_.row(header).collapsed || pinned_->row().count != rows_.row(header).count)
        pinned_->setRow(rows_.row(header));
    pinned_->setGeometry(0, 0, viewport()->width(), ResultRowDelegate::headerHeight());
    pinned_->show();
    pinned_->raise();
}

void ResultList::reveal(int row) {
    if (row < 0 || row >= rows_.size()) return;
    // Qt postpones laying out items after a change; without this the positions used below could be
    // those of the old rows.
    executeDelayedItemsLayout();
    const QModelIndex index = rows_.index(row);
    scrollTo(index, QAbstractItemView::EnsureVisible);
    updatePin();
    // Below a pinned header, not under it.
    const QRect shown = visualRect(index);
    if (pinned_->isVisible() && shown.top() < pinned_->height()) {
        // With a header 30 high and the row's top at 12, the value drops by 18 and the row moves
        // down to 30. The pin is then worked out again, as a different header may now be at the
        // top.
        verticalScrollBar()->setValue(verticalScrollBar()->value() - (pinned_->height() - shown.top()));
        updatePin();
    }
}

void ResultList::scrollToTop(int64_t id) {
    const int row = rows_.rowOf(id);
    if (row < 0) return;
    executeDelayedItemsLayout();
    scrollTo(rows_.index(row), QAbstractItemView::PositionAtTop);
    updatePin();
    // Placed at 0, a hit would lie under its section's pinned header, so it is moved down by the
    // overlap. Near the end of the list the bar may stop early; the row then sits lower and may
    // need no correction.
    const QRect shown = visualRect(rows_.index(row));
    if (pinned_->isVisible() && shown.top() < pinned_->height()) {
        verticalScrollBar()->setValue(verticalScrollBar()->value() - (pinned_->height() - shown.top()));
        updatePin();
    }
}

// The base class is not called, which keeps Qt's own current item out of play. Hits respond on
// press, headers on release.
void ResultList::mousePressEvent(QMouseEvent* event) {
    if (keys_ == Keys::own) setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    const int row = rowAt(event->position().toPoint());
    if (row >= 0 && !rows_.row(row).isHeader) emit selectRequested(rows_.row(row).id());
}

// In a double click Qt sends two releases, so a header clicked twice quickly is toggled twice.
void ResultList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int row = rowAt(event->position().toPoint());
    if (row >= 0 && rows_.row(row).isHeader) emit sectionToggled(rows_.row(row).title);
}

// The first press of the pair has already emitted selectRequested, so listeners hear of the
// selection before the activation.
void ResultList::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int row = rowAt(event->position().toPoint());
    if (row >= 0 && !rows_.row(row).isHeader) emit activated(rows_.row(row).id());
}

void ResultList::mouseMoveEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    viewport()->setCursor(row >= 0 && rows_.row(row).isHeader ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ResultList::contextMenuEvent(QContextMenuEvent* event) {
    const int row = rowAt(event->pos());
    if (row >= 0 && !rows_.row(row).isHeader) emit contextMenuRequested(rows_.row(row).id(), event->globalPos());
}

void ResultList::keyPressEvent(QKeyEvent* event) {
    if (keys_ == Keys::owner) {
        // QWidget's handler ignores the event, so it travels on to the parent. QListView's would
        // use up the arrows itself.
        QWidget::keyPressEvent(event);
        return;
    }
    if (!actions_->trigger(event)) QListView::keyPressEvent(event);
}

void ResultList::step(int by) {
    // At either end neighbour() returns the same hit again, so the request repeats; with no hits
    // nothing is emitted.
    if (auto next = rows_.neighbour(rows_.selection(), by)) emit selectRequested(*next);
}

void ResultList::openSelection() {
    // The selected id may have no row, for instance when its section is collapsed, and Return then
    // does nothing.
    if (auto id = rows_.selection(); id && rows_.rowOf(*id) >= 0) emit activated(*id);
}

void ResultList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The pinned header is as wide as the viewport, so it is fitted after the base class has
    // handled the new size.
    updatePin();
}

}  // namespace qxapp
