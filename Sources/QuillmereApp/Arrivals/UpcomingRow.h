// One of the next arrivals under the card: its proposed name, cut in the middle, and the
// trail of the folder it goes to, right-aligned.
//
//   auto* row = new qxapp::UpcomingRow;
//   row->setRecord(record, settings.organizedRoot());
//
// Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QWidget>

namespace qxapp {

class TextLabel;

class UpcomingRow final : public QWidget {
    Q_OBJECT

public:
    explicit UpcomingRow(QWidget* parent = nullptr);

    void setRecord(const qx::FileRecord& record, const QString& root);
    QString name() const;

private:
    TextLabel* name_;
    TextLabel* trail_;
};

}  // namespace qxapp
