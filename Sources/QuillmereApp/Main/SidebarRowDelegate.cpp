/*
 * Paints one sidebar row from the item's roles, working inwards from both ends: symbol or dot on
 * the left, badge on the right, and the title in what remains. Rows without a section are left to
 * the widgets placed on them.
 */
#include "QuillmereApp/Main/SidebarRowDelegate.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"

#include <QPainter>
#include <QPainterPath>

namespace qxapp {

namespace {
constexpr double inset = 8;
constexpr double symbolSize = 17;
constexpr double dotSize = 9;
}  // namespace

// The width comes from the base class; the height is the same for every row, whatever the font or
// style would ask for.
QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), rowHeight);
}

void SidebarRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.data(sectionRole).isValid()) return;  // header and field draw themselves
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // For a 240 by 34 rectangle at the origin, the capsule spans x 8 to 232 and y 1 to 33. The
    // symbol box then takes x 18 to 35, and the title starts at 45.
    const QRectF row = QRectF(option.rect).adjusted(inset, 1, -inset, -1);
    const bool chosen = option.state & QStyle::State_Selected;
    if (chosen || (option.state & QStyle::State_MouseOver)) {
        QPainterPath shape;
        shape.addRoundedRect(row, 8, 8);
        painter->fillPath(shape, chosen ? Palette::accentContainer() : Palette::fill());
    }
    // Keyboard focus in the list: a ring around the current row, so arrows and Tab show where
    // they are.
    if (option.state & QStyle::State_HasFocus) {
        // A 2-wide pen straddles its path, so moving the path in by 1 keeps the ring inside the
        // capsule's edge.
        QPainterPath ring;
        ring.addRoundedRect(row.adjusted(1, 1, -1, -1), 7, 7);
        painter->strokePath(ring, QPen(Palette::accent(), 2));
    }
    const QColor ink = chosen ? Palette::onAccentContainer() : Palette::text();
    double x = row.left() + 10;
    const QRectF symbolBox(x, row.center().y() - symbolSize / 2, symbolSize, symbolSize);
    const QString symbol = index.data(symbolRole).toString();
    if (!symbol.isEmpty()) {
        Symbols::paint(*painter, symbolBox, symbol, chosen ? Palette::onAccentContainer() : Palette::accent());
    } else if (const QVariant dot = index.data(dotRole); dot.isValid()) {
        // The dot is centred in the symbol's box, so project titles line up with page titles.
        const QRectF circle(symbolBox.center().x() - dotSize / 2, symbolBox.center().y() - dotSize / 2, dotSize,
                            dotSize);
        painter->setPen(Qt::NoPen);
        painter->setBrush(dot.value<QColor>());
        painter->drawEllipse(circle);
    }
    x = symbolBox.right() + 10;

    double right = row.right() - 10;
    const int badge = index.data(badgeRole).toInt();
    if (badge > 0) {
        // The font is set before measuring, since fontMetrics() follows the painter's current
        // font. With right at 222 and a number 14 wide, the badge fills 208 to 222 and the title
        // must end by 200.
        painter->setFont(Typography::footnote());
        painter->setPen(chosen ? Palette::onAccentContainer() : Palette::textSecondary());
        const QString text = QString::number(badge);
        const double width = painter->fontMetrics().horizontalAdvance(text);
        painter->drawText(QRectF(right - width, row.top(), width, row.height()), Qt::AlignVCenter | Qt::AlignRight,
                          text);
        right -= width + 8;
    }
    painter->setFont(Typography::body());
    painter->setPen(ink);
    // In a very narrow row right can fall left of x; the width then stops at 0 instead of going
    // negative.
    const QRectF titleBox(x, row.top(), std::max(0.0, right - x), row.height());
    const QString title = painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            int(titleBox.width()));
    painter->drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft, title);
    painter->restore();
}

}  // namespace qxapp
