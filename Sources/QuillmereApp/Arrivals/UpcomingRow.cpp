/*
 * Lays out two one-line labels side by side and fills both from a file record. The labels start
 * empty, so the row shows nothing until setRecord() is called, and a later call replaces both
 * texts.
 */
#include "QuillmereApp/Arrivals/UpcomingRow.h"

#include "QuillmereApp/Arrivals/ArrivalCard.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Shared/Fmt.h"

#include <QHBoxLayout>

namespace qxapp {

UpcomingRow::UpcomingRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    name_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::text);
    name_->setMaxLines(1);
    name_->setElideMode(Qt::ElideMiddle);
    // Both labels ignore their width hints, so the stretch factors alone share the row: at 508 px,
    // less the 8 px gap, the name gets 300 and the trail 200.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name_, 3);
    trail_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::textSecondary);
    trail_->setMaxLines(1);
    trail_->setElideMode(Qt::ElideMiddle);
    trail_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    trail_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(trail_, 2);
}

void UpcomingRow::setRecord(const qx::FileRecord& record, const QString& root) {
    // A record without a proposed name shows its current one.
    name_->setFullText(Fmt::name(record.proposedName.value_or(record.name())));
    trail_->setFullText(ArrivalCard::folderTrail(record, root));
}

QString UpcomingRow::name() const {
    return name_->fullText();
}

}  // namespace qxapp
