// Draws the sidebar's rows: a symbol or a project's colour dot, the title, and a count badge
// on the right; the chosen row on a soft accent capsule. The rows carry their parts in the
// item roles below.
//
// Main thread only.
#pragma once

#include <QStyledItemDelegate>

namespace qxapp {

class SidebarRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    enum Roles {
        sectionRole = Qt::UserRole,  // QVariant<Section>; invalid for the header and the field
        badgeRole,                   // int; 0 shows nothing
        symbolRole,                  // QString
        dotRole,                     // QColor; projects only
    };
    static constexpr int rowHeight = 34;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace qxapp
