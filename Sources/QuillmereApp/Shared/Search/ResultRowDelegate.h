// Draws the rows of a ResultListModel. A hit: the file's preview tile (48 px), its name cut in
// the middle when too long, a snippet of its text with the search words in bold, a line of
// where and when, and the hint of the key that opens it ("Ctrl+3"), when it has one; the
// selected hit lies on the accent container.
// A header: a chevron (down while open, right while collapsed), the section's symbol, its title
// and its number of hits, on the surface so that rows passing under a pinned header do not
// show through. Pictures come from ThumbnailCache; one that is not in memory yet is asked for
// once and the view repaints when it arrives.
//
//   list->setItemDelegate(new qxapp::ResultRowDelegate(list));
//   qxapp::ResultRowDelegate::paintHeader(painter, rect, row);   // the pinned header too
//
// Main thread only.
#pragma once

#include "QuillmereApp/Shared/Search/ResultListModel.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace qxapp {

class ResultRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int tileSize = 48;
    static constexpr int sideMargin = 10;  // the list's padding, left and right
    static constexpr int rowGap = 2;       // between two rows

    explicit ResultRowDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static int headerHeight();
    static int hitHeight(bool hasSnippet);
    static void paintHeader(QPainter& painter, const QRect& rect, const ResultListModel::Row& row);
    static void paintHit(QPainter& painter, const QRect& rect, const ResultListModel::Row& row, bool selected,
                         const std::optional<QImage>& picture);

private:
    std::optional<QImage> picture(const qx::FileRecord& record) const;

    QAbstractItemView* view_;
    mutable QSet<QString> asked_;           // paths whose picture was asked for
    mutable QHash<QString, QImage> icons_;  // folder and app icons, by path
};

}  // namespace qxapp
