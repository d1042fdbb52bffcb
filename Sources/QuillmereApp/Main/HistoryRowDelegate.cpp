/*
 * Measures and paints history rows from the Row pointer the model returns under RowRole.
 * sizeHint() and paint() use the same fonts, gaps and paddings, so a change in one needs the same
 * change in the other. In an entry row the time and the names are set from the left edge, the
 * state and the place from the right, and the names get the width left between. buttonRect() and
 * buttonTitle() are static, so HistoryUndoButtons can lay its widgets over a row without going
 * through painting.
 */
#include "QuillmereApp/Main/HistoryRowDelegate.h"

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TabularText.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Main/HistoryListModel.h"

#include <QPainter>

namespace qxapp {

namespace {

constexpr int columnGap = 14;

// Gives null when the index holds no Row pointer, so sizeHint() and paint() test the result before
// using it.
const HistoryListModel::Row* rowOf(const QModelIndex& index) {
    return index.data(HistoryListModel::RowRole).value<const HistoryListModel::Row*>();
}

// Takes its size from PillButton::fontSize, so the widths measured here follow a change of the
// button's font size.
QFont buttonFont() {
    return Typography::qx(PillButton::fontSize, QFont::DemiBold);
}

}  // namespace

HistoryRowDelegate::HistoryRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int HistoryRowDelegate::stateWidth() {
    // Measured on the first call and kept from then on. The 32 is the same allowance buttonRect()
    // adds, so the column holds the "Ripristina" button: a text 70 wide gives 102, while one 50
    // wide gives 82 and is raised to the minimum of 92.
    static const int width =
        std::max(minimumStateWidth, QFontMetrics(buttonFont()).horizontalAdvance(QStringLiteral("Ripristina")) + 32);
    return width;
}

QString HistoryRowDelegate::buttonTitle(const qx::JournalEntry& entry) {
    return entry.action == qx::JournalEntry::Action::trash ? QStringLiteral("Ripristina") : QStringLiteral("Annulla");
}

QRect HistoryRowDelegate::buttonRect(const QRect& row, const qx::JournalEntry& entry) {
    // An empty rectangle tells HistoryUndoButtons::place() to skip the row.
    if (entry.status == qx::JournalEntry::Status::undone) return {};
    const int width = QFontMetrics(buttonFont()).horizontalAdvance(buttonTitle(entry)) + 32;
    const int right = row.right() - sidePadding;
    // QRect::right() is the last pixel inside, hence the + 1. In a row 800 wide starting at 0,
    // right is 799 - 24 = 775, and a button 100 wide starts at 676 and ends on 775, the edge where
    // the state column ends too.
    return {right - width + 1, row.center().y() - buttonHeight / 2, width, buttonHeight};
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* row = rowOf(index);
    const int width = option.rect.width();
    if (!row) return {width, 0};
    if (row->isHeader) return {width, 14 + QFontMetrics(Typography::footnoteSemibold()).height() + 6};
    const int names =
        QFontMetrics(Typography::footnote()).height() + 2 + QFontMetrics(Typography::bodyMedium()).height();
    // The taller of the two name lines and the button sets the height. Lines of 16 and 20 need 38
    // and give 58; lines of 12 and 14 need 28, so the button's 30 wins and gives 50.
    return {width, 10 + std::max(names, buttonHeight) + 10};
}

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* row = rowOf(index);
    if (!row) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect.adjusted(sidePadding, 0, -sidePadding, 0);

    if (row->isHeader) {
        painter->setFont(Typography::footnoteSemibold());
        painter->setPen(Palette::textSecondary());
        const QRect text = r.adjusted(0, 14, 0, -6);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(painter->font()).elidedText(row->title, Qt::ElideRight, text.width()));
        // The early return needs its own restore() to balance the save() above.
        painter->restore();
        return;
    }

    const qx::JournalEntry& entry = row->entry;
    const bool undone = entry.status == qx::JournalEntry::Status::undone;
    const QRect inner = r.adjusted(0, 10, 0, -10);

    painter->setFont(Typography::footnote());
    painter->setPen(Palette::textSecondary());
    TabularText::draw(*painter, QRectF(inner.left(), inner.top(), timeWidth, inner.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, row->time);

    const int namesLeft = inner.left() + timeWidth + columnGap;
    const int stateLeft = inner.right() + 1 - stateWidth();
    const int placeLeft = stateLeft - columnGap - placeWidth;
    // With a row 800 wide and a state column of 100, the state starts at 676, the place at 452 and
    // the names at 90, which leaves the names 348. In a very narrow row the difference turns
    // negative and is held at 0.
    const int namesWidth = std::max(0, placeLeft - columnGap - namesLeft);

    QFont old = Typography::footnote();
    old.setStrikeOut(true);
    const QFontMetrics oldMetrics(old);
    const QFont outcomeFont = Typography::bodyMedium();
    const QFontMetrics outcomeMetrics(outcomeFont);
    const int namesHeight = oldMetrics.height() + 2 + outcomeMetrics.height();
    // The + 1 makes up for QRect::center() rounding down. For an inner area from 10 to 49 the
    // centre is 29, and names 40 high start at 29 - 20 + 1 = 10, exactly its top.
    const int namesTop = inner.center().y() - namesHeight / 2 + 1;
    painter->setFont(old);
    painter->setPen(Palette::textTertiary());
    painter->drawText(QRect(namesLeft, namesTop, namesWidth, oldMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      oldMetrics.elidedText(row->oldName, Qt::ElideMiddle, namesWidth));
    painter->setFont(outcomeFont);
    painter->setPen(undone ? Palette::textTertiary() : Palette::text());
    painter->drawText(QRect(namesLeft, namesTop + oldMetrics.height() + 2, namesWidth, outcomeMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      outcomeMetrics.elidedText(row->outcome, Qt::ElideMiddle, namesWidth));

    const QFont placeFont = Typography::footnote();
    painter->setFont(placeFont);
    painter->setPen(Palette::textSecondary());
    painter->drawText(QRect(placeLeft, inner.top(), placeWidth, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(placeFont).elidedText(row->place, Qt::ElideRight, placeWidth));

    if (undone) {
        painter->setFont(Typography::footnote());
        painter->setPen(Palette::textTertiary());
        painter->drawText(QRect(stateLeft, inner.top(), stateWidth(), inner.height()),
                          Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Annullato"));
    }
    // The button of a row that is not undone is a real widget laid over it (HistoryUndoButtons).

    painter->setPen(QPen(Palette::divider(), 1));
    // Half a pixel down puts the 1-pixel line on the centre of the row's last pixel line, so
    // antialiasing does not smear it over two.
    painter->drawLine(QPointF(r.left(), option.rect.bottom() + 0.5),
                      QPointF(r.right() + 1, option.rect.bottom() + 0.5));
    painter->restore();
}

}  // namespace qxapp
