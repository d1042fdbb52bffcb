/*
 * Turns the model's sections into a column of header and row widgets and throws them away for new
 * ones when the hits, the collapsed set or the root change. A selection change takes a lighter
 * path: existing rows are re-marked and the selected one is scrolled into view. Clicks on rows
 * write the selection to the model, whose signal then comes back to mark them, while activation,
 * context menus and section toggles are passed out as signals. The pinned header is a separate
 * widget on the viewport, so it has to be dropped and rebuilt apart from the column.
 */
#include "QuillmereApp/QuickSearch/ResultList.h"

#include "QuillmereApp/QuickSearch/ResultRow.h"
#include "QuillmereApp/QuickSearch/SectionHeader.h"
#include "QuillmereApp/Shared/ClearLayout.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace qxapp {

ResultList::ResultList(QuickSearchModel& model, QString root, Numbers numbers, QWidget* parent)
    : ClearScrollArea(parent), model_(model), root_(std::move(root)), numbers_(numbers) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A list with numbers leaves the focus where it is, so its keys are handled elsewhere; one
    // without takes the focus, which keyPressEvent() needs to be reached.
    setFocusPolicy(numbers_ == Numbers::shown ? Qt::NoFocus : Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    column_ = new QWidget(this);
    column_->setAutoFillBackground(false);
    layout_ = new QVBoxLayout(column_);
    layout_->setContentsMargins(10, 10, 10, 10);
    layout_->setSpacing(2);
    // The stretch takes the spare height, so a short list stays at the top.
    layout_->addStretch(1);
    setWidget(column_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ResultList::pinHeader);
    connect(&model_, &QuickSearchModel::hitsChanged, this, &ResultList::rebuild);
    connect(&model_, &QuickSearchModel::collapsedChanged, this, &ResultList::rebuild);
    connect(&model_, &QuickSearchModel::selectionChanged, this, [this] {
        markSelection();
        if (auto id = model_.selection()) {
            // A selected hit inside a collapsed section has no row, so nothing scrolls.
            if (ResultRow* r = row(*id)) ensureWidgetVisible(r, 0, 0);
        }
    });
    rebuild();
}

void ResultList::setRoot(const QString& root) {
    // Callers may pass the root again unchanged; returning here spares a full rebuild.
    if (root == root_) return;
    root_ = root;
    rebuild();
}

QList<ResultRow*> ResultList::rows() const {
    return column_->findChildren<ResultRow*>(Qt::FindDirectChildrenOnly);
}

// The pinned header is a child of the viewport, not of the column, so it is not among these.
QList<SectionHeader*> ResultList::headers() const {
    return column_->findChildren<SectionHeader*>(Qt::FindDirectChildrenOnly);
}

ResultRow* ResultList::row(int64_t id) const {
    for (ResultRow* r : rows()) {
        if (r->hitID() == id) return r;
    }
    return nullptr;
}

// Counts across sections: the third visible hit gets 3 even when it opens the second section, and
// the tenth gets nothing.
std::optional<int> ResultList::shortcutNumber(const std::vector<qx::SearchHit>& visible, int64_t id) {
    for (size_t i = 0; i < visible.size() && i < 9; ++i) {
        if (visible[i].id() == id) return int(i) + 1;
    }
    return std::nullopt;
}

void ResultList::rebuild() {
    // The pinned header is not in the layout, so clearing that would leave it showing the old
    // section.
    delete pinned_;
    pinned_ = nullptr;
    clearLayout(layout_, 1);
    const auto visible = model_.visibleHits();
    const auto selected = model_.selected();
    const auto terms = model_.terms();
    int position = 0;
    for (const auto& section : model_.sections()) {
        const bool collapsed = model_.collapsed().count(section.title) > 0;
        auto* header = new SectionHeader(section, collapsed, column_);
        // The title is captured by value because the signal fires long after this loop's section
        // reference is gone.
        connect(header, &QAbstractButton::clicked, this, [this, title = section.title] { emit sectionToggled(title); });
        // Inserting at a counted position, rather than appending, keeps the widgets ahead of the
        // trailing stretch.
        layout_->insertWidget(position++, header);
        if (collapsed) continue;
        for (const auto& hit : section.hits) {
            std::optional<int> number;
            if (numbers_ == Numbers::shown) number = shortcutNumber(visible, hit.id());
            auto* r = new ResultRow(hit, selected && selected->id() == hit.id(), root_, terms, number, column_);
            connect(r, &ResultRow::clicked, this, [this](int64_t id) { model_.setSelection(id); });
            connect(r, &ResultRow::doubleClicked, this, &ResultList::activated);
            connect(r, &ResultRow::contextMenuRequested, this, &ResultList::contextMenuRequested);
            layout_->insertWidget(position++, r);
        }
    }
}

// The header of the section scrolled under the top stays pinned there, on the surface, so
// rows passing under it do not show through.
void ResultList::pinHeader() {
    const int top = verticalScrollBar()->value();
    SectionHeader* under = nullptr;
    for (SectionHeader* header : headers()) {
        // The last header at or above the scroll position wins. With headers at 10, 280 and 500
        // and the bar at 300, that is the one at 280.
        if (header->y() < top + 1) under = header;
    }
    // At exactly 280 the real header is itself at the top and needs no copy; at 0 none has been
    // passed yet.
    if (!under || under->y() >= top) {
        delete pinned_;
        pinned_ = nullptr;
        return;
    }
    // Scrolling calls this for each new bar value, so a matching copy is kept. Title and state are
    // enough to compare, since rebuild() drops the copy when the hits change.
    if (pinned_ && pinned_->title() == under->title() && pinned_->isCollapsed() == under->isCollapsed()) {
        pinned_->raise();
        return;
    }
    delete pinned_;
    for (const auto& section : model_.sections()) {
        if (section.title != under->title()) continue;
        pinned_ = new SectionHeader(section, under->isCollapsed(), viewport());
        connect(pinned_, &QAbstractButton::clicked, this,
                [this, title = section.title] { emit sectionToggled(title); });
        // These are viewport coordinates, so y 0 stays at the visible top while the column moves
        // beneath.
        pinned_->setGeometry(under->x(), 0, under->width(), under->height());
        pinned_->show();
        pinned_->raise();
        return;
    }
}

void ResultList::markSelection() {
    const auto selected = model_.selected();
    for (ResultRow* r : rows()) r->setSelected(selected && selected->id() == r->hitID());
}

void ResultList::jumpToSection(const QString& title) {
    std::set<QString> collapsed = model_.collapsed();
    collapsed.erase(title);
    // The section has to open before the selection is set, because a collapsed one has no row to
    // mark or scroll to. An unknown or empty section selects nothing.
    model_.setCollapsed(std::move(collapsed));
    for (const auto& section : model_.sections()) {
        if (section.title != title || section.hits.empty()) continue;
        const int64_t id = section.hits.front().id();
        model_.setSelection(id);
        // Comes after setSelection(), whose own scrolling moves just far enough to show the row.
        scrollToTop(id);
        return;
    }
}

void ResultList::scrollToTop(int64_t id) {
    ResultRow* r = row(id);
    if (!r) return;
    // Rows made by a rebuild have no position until the layout runs, and y() is read next.
    column_->layout()->activate();
    verticalScrollBar()->setValue(r->y() - layout_->contentsMargins().top());
}

// The page's list moves its selection with the arrows and opens with Return; the panel's
// keys are handled by the panel's view.
void ResultList::keyPressEvent(QKeyEvent* event) {
    // Returning without the base handler keeps the arrows from scrolling the area as well. Return
    // with no selection is consumed silently.
    switch (event->key()) {
        case Qt::Key_Down: model_.moveSelection(+1); return;
        case Qt::Key_Up: model_.moveSelection(-1); return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (auto hit = model_.selected()) emit activated(hit->id());
            return;
        default: QScrollArea::keyPressEvent(event);
    }
}

}  // namespace qxapp
