/*
 * Wraps items into rows with a single routine, arrange(), which heightForWidth() runs as a dry
 * pass and setGeometry() runs to move the items. The layout owns its listed items until takeAt()
 * hands one back. Nothing is cached, so each size query walks the list again.
 */
#include "QuillmereApp/Design/Controls/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace qxapp {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt(0) gives null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::sizeHint() const {
    return {defaultWidth, heightForWidth(defaultWidth)};
}

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest item, so that no item is ever squeezed.
    int widest = 0;
    for (const QLayoutItem* item : items_) widest = std::max(widest, item->sizeHint().width());
    return {widest, 0};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    int x = rect.x();
    int y = rect.y();
    int rowHeight = 0;
    for (QLayoutItem* item : items_) {
        // Hidden widgets count as empty and must add neither width nor gap.
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        // An item at the row's start never wraps, or a too-wide one would leave a blank gap above
        // it. With width 100 and gap 6, after a 60 px item a 34 px one ends at 100 and stays; a 35
        // px one wraps.
        if (x > rect.x() && x + size.width() > rect.x() + rect.width()) {
            x = rect.x();
            y += rowHeight + gap_;
            rowHeight = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), size));
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + gap_;
    }
    // The last row adds no gap below it; no visible items give 0.
    return y + rowHeight - rect.y();
}

}  // namespace qxapp
