/*
 * Turns the Row pointer an index hands over under RowRole into pixels. sizeHint and paint have to
 * agree: sizeHint adds rowGap to the height, and paint takes it off again before choosing the
 * header or the hit painter. The two static painters get all they draw through their arguments, so
 * they also work for a row that no index stands for. Only picture() keeps state: it fills icons_
 * and asked_ from within const painting, and a picture that arrives later comes in through another
 * paint of the viewport.
 */
#include "QuillmereApp/Shared/Search/ResultRowDelegate.h"

#include "QuillmereApp/Design/Controls/TabularText.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Shared/FilePreviewTile.h"
#include "QuillmereApp/Shared/FolderMemo.h"
#include "QuillmereApp/Shared/ThumbnailCache.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qxapp {

namespace {

constexpr int padX = 10;
constexpr int padY = 8;
constexpr int gap = 12;
constexpr int lineGap = 2;
constexpr double radius = 16;
constexpr int iconLimit = 512;

// Null when the index carries no such pointer, because value() then gives a default-constructed
// one; both callers test for it.
const ResultListModel::Row* rowOf(const QModelIndex& index) {
    return index.data(ResultListModel::RowRole).value<const ResultListModel::Row*>();
}

// Draws `snippet` on one line from `origin` (baseline), its bold runs in `bold`, cut with "…"
// where the width ends.
void paintSnippet(QPainter& p, const Snippet& snippet, QPointF origin, double width, const QFont& regular,
                  const QFont& bold) {
    const QString ellipsis = QStringLiteral("…");
    const double ellipsisWidth = QFontMetricsF(regular).horizontalAdvance(ellipsis);
    double x = origin.x();
    // Runs are laid end to end from x up to this limit. With a width of 100, a first run of 60 is
    // drawn whole; a second of 70 would reach 130, so it is elided into the remaining 40 and the
    // loop ends.
    const double end = origin.x() + width;
    for (const Snippet::Run& run : snippet.runs()) {
        const QFont& font = run.bold ? bold : regular;
        const QFontMetricsF metrics(font);
        const double runWidth = metrics.horizontalAdvance(run.text);
        p.setFont(font);
        if (x + runWidth <= end) {
            p.drawText(QPointF(x, origin.y()), run.text);
            x += runWidth;
            continue;
        }
        const QString cut = metrics.elidedText(run.text + ellipsis, Qt::ElideRight, std::max(0.0, end - x));
        // When not even one letter fits before the ellipsis, the ellipsis is drawn alone, with one
        // pixel of tolerance at the end, so the line still shows that it was cut.
        if (!cut.isEmpty() && cut != ellipsis)
            p.drawText(QPointF(x, origin.y()), cut);
        else if (x + ellipsisWidth <= end + 1)
            p.drawText(QPointF(x, origin.y()), ellipsis);
        return;
    }
}

}  // namespace

// The view is also the QObject parent, so it deletes the delegate and the plain pointer view_
// stays usable for the delegate's life.
ResultRowDelegate::ResultRowDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}

int ResultRowDelegate::headerHeight() {
    return QFontMetrics(Typography::bodyMedium()).height() + 12;
}

int ResultRowDelegate::hitHeight(bool hasSnippet) {
    const int name = QFontMetrics(Typography::bodyMedium()).height();
    const int small = QFontMetrics(Typography::footnote()).height();
    // The taller of tile and text decides. With a name 20 high and small text 16, two lines make
    // 38 and the tile's 48 wins, giving 64 with the padding; a snippet makes it 56, giving 72.
    const int texts = name + lineGap + small + (hasSnippet ? lineGap + small : 0);
    return std::max(tileSize, texts) + 2 * padY;
}

QSize ResultRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* row = rowOf(index);
    const int width = option.rect.width();
    // Without a row the height is 0, which matches paint drawing nothing.
    if (!row) return {width, 0};
    return {width, (row->isHeader ? headerHeight() : hitHeight(row->snippet.has_value())) + rowGap};
}

void ResultRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* row = rowOf(index);
    if (!row) return;
    // The inverse of sizeHint's extra height, plus the side margins: a cell of 300 by 66 leaves
    // 280 by 64 to draw in.
    const QRect r = option.rect.adjusted(sideMargin, 0, -sideMargin, -rowGap);
    if (row->isHeader) {
        paintHeader(*painter, r, *row);
        return;
    }
    // The selection is read from the model's role, not from option.state, so the view's own
    // selection has no effect on the drawing.
    paintHit(*painter, r, *row, index.data(ResultListModel::SelectedRole).toBool(), picture(row->hit.file));
}

// Gives the picture for the tile if it is at hand now, or nullopt when there is none or it is
// still to come. It does not wait for a preview.
std::optional<QImage> ResultRowDelegate::picture(const qx::FileRecord& record) const {
    const QString path = QString::fromStdString(record.path);
    if (FilePreviewTile::showsIcon(record)) {
        // Icons come from the theme, on this thread: no file is read.
        if (auto found = icons_.constFind(path); found != icons_.constEnd()) return *found;
        // At the limit the whole map is dropped, not the oldest entry; the rows still on screen
        // fill it again as they are painted.
        if (icons_.size() >= iconLimit) icons_.clear();
        const QImage icon = ThumbnailCache::fileIcon(path, FolderMemo::isFolder(record), 2 * tileSize);
        icons_.insert(path, icon);
        return icon;
    }
    if (!FilePreviewTile::hasPreview(record)) return std::nullopt;
    // Peek and request get the same size, so that a later paint looks up exactly what was asked
    // for here.
    const QSizeF size(2 * tileSize, 2 * tileSize);
    if (auto cached = ThumbnailCache::shared().peek(path, size)) {
        if (cached->isIcon) return std::nullopt;
        return cached->image;
    }
    if (!asked_.contains(path)) {
        // Marked before the request goes out, because the row may be painted many times before the
        // picture arrives and each paint would ask again.
        asked_.insert(path);
        QAbstractItemView* view = view_;
        // An icon result causes no repaint, since the test on isIcon above would turn it down
        // anyway. The lambda captures the view and not the delegate.
        ThumbnailCache::shared().request(path, size, view_, [view](const Thumbnail& t) {
            if (!t.isIcon) view->viewport()->update();
        });
    }
    return std::nullopt;
}

void ResultRowDelegate::paintHeader(QPainter& p, const QRect& rect, const ResultListModel::Row& row) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect, Palette::surface());
    const QColor color = Palette::textSecondary();
    double x = rect.left() + 10;
    const double mid = rect.center().y() + 0.5;
    // The chevron points right, and down while the section is open.
    p.save();
    // The origin moves to the chevron's centre first, so that the rotation turns it in place
    // instead of swinging it around the painter's origin.
    p.translate(x + 5, mid);
    if (!row.collapsed) p.rotate(90);
    Symbols::paint(p, QRectF(-5.5, -5.5, 11, 11), QStringLiteral("chevron.right"), color);
    p.restore();
    // Each slot is followed by 6 px. For a rect starting at 10, the chevron is centred at 25, the
    // symbol spans 38 to 52 and the title starts at 60.
    x += 10 + 6;
    Symbols::paint(p, QRectF(x + 2, mid - 7, 14, 14), row.symbol, color);
    x += 18 + 6;
    const QFont titleFont = Typography::bodyMedium();
    p.setFont(titleFont);
    p.setPen(color);
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(row.title);
    p.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, row.title);
    x += titleWidth + 6;
    p.setFont(Typography::footnote());
    p.setPen(Palette::textTertiary());
    TabularText::draw(p, QRectF(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                      QString::number(row.count));
    p.restore();
}

void ResultRowDelegate::paintHit(QPainter& p, const QRect& rect, const ResultListModel::Row& row, bool selected,
                                 const std::optional<QImage>& picture) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (selected) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect), radius, radius);
        p.fillPath(shape, Palette::accentContainer());
    }
    FilePreviewTile::paint(p,
                           QRectF(rect.left() + padX, rect.top() + (rect.height() - tileSize) / 2, tileSize, tileSize),
                           row.hit.file, picture);

    const QFont nameFont = Typography::bodyMedium();
    const QFont small = Typography::footnote();
    QFont smallBold = small;
    smallBold.setWeight(QFont::Bold);
    const QFontMetricsF nameMetrics(nameFont), smallMetrics(small);

    // QRect::right() is the last pixel inside, so 1 is added to get the edge: left 10 and width
    // 280 give 290, less the padding 280.
    double right = rect.right() + 1 - padX;
    if (!row.shortcutHint.isEmpty()) {
        const QFont hintFont = Typography::qx(13, QFont::Medium);
        const QString& hint = row.shortcutHint;
        const double hintWidth = QFontMetricsF(hintFont).horizontalAdvance(hint);
        p.setFont(hintFont);
        p.setPen(Palette::textTertiary());
        p.drawText(QRectF(right - hintWidth, rect.top(), hintWidth, rect.height()), Qt::AlignVCenter | Qt::AlignRight,
                   hint);
        // The hint is placed first and takes its width from the texts, which are then elided
        // before they reach it.
        right -= hintWidth + gap;
    }

    const double left = rect.left() + padX + tileSize + gap;
    const double textWidth = std::max(0.0, right - left);
    const bool hasSnippet = row.snippet.has_value();
    // Has to add up the same heights and gaps as the steps of y below, or the block is no longer
    // centred against the tile.
    const double block =
        nameMetrics.height() + lineGap + smallMetrics.height() + (hasSnippet ? lineGap + smallMetrics.height() : 0);
    double y = rect.top() + (rect.height() - block) / 2;

    p.setFont(nameFont);
    p.setPen(Palette::text());
    // Drawing at a point sets the baseline, hence the ascent added to the top of the line.
    p.drawText(QPointF(left, y + nameMetrics.ascent()), nameMetrics.elidedText(row.name, Qt::ElideMiddle, textWidth));
    y += nameMetrics.height() + lineGap;

    if (hasSnippet) {
        p.setPen(Palette::textSecondary());
        paintSnippet(p, *row.snippet, QPointF(left, y + smallMetrics.ascent()), textWidth, small, smallBold);
        y += smallMetrics.height() + lineGap;
    }

    // On the accent container the last line takes the main text colour at 75% opacity instead of
    // the tertiary one.
    QColor metaColor = selected ? Palette::text() : Palette::textTertiary();
    if (selected) metaColor.setAlphaF(0.75f);
    p.setFont(small);
    p.setPen(metaColor);
    p.drawText(QPointF(left, y + smallMetrics.ascent()), smallMetrics.elidedText(row.meta, Qt::ElideRight, textWidth));
    p.restore();
}

}  // namespace qxapp
