/*
 * Arranges two stacked labels and an optional widget in one row, and paints a line along the
 * bottom. The labels live as long as the header and only their text changes, while the trailing
 * widget can be swapped at any time.
 */
#include "QuillmereApp/Design/Controls/PageHeader.h"

#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace qxapp {

PageHeader::PageHeader(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent),
      title_(new TextLabel(title, Typography::title2Bold(), Palette::Role::text)),
      subtitle_(new TextLabel(subtitle, Typography::footnote(), Palette::Role::textSecondary)),
      row_(new QHBoxLayout(this)) {
    // Both wrap: a narrow window shows the whole subtitle on more lines, never cut with «…».
    title_->setMaxLines(0);
    subtitle_->setMaxLines(0);
    title_->setAccessibleName(title);
    row_->setContentsMargins(24, 16, 24, 16);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    // The stretch of 1 gives the spare width to the text column, which leaves the trailing widget
    // at the right end.
    row_->addLayout(column, 1);
    row_->addStretch(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Palette::repaintOnChange(this);
}

void PageHeader::setTitle(const QString& title) {
    title_->setFullText(title);
    // The spoken name is a separate copy of the title, so it has to be updated with it.
    title_->setAccessibleName(title);
}

void PageHeader::setSubtitle(const QString& subtitle) {
    subtitle_->setFullText(subtitle);
}

void PageHeader::setTrailing(QWidget* trailing) {
    if (trailing_) {
        row_->removeWidget(trailing_);
        // Deletion waits for the event loop, so the old widget may itself be the one whose signal
        // led to this call.
        trailing_->deleteLater();
    }
    trailing_ = trailing;
    // Adding it to the row makes the header its parent, which is how ownership passes.
    if (trailing_) row_->addWidget(trailing_, 0, Qt::AlignVCenter);
}

void PageHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRectF(0, height() - 1, width(), 1), Palette::divider());
}

}  // namespace qxapp
