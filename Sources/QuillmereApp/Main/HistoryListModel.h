// The history page's list as an item model: the journal entries that the page shows, grouped
// by local day, newest day first, each day a header row followed by its entries, newest first
// (entries with equal dates keep their order in the history). Entries that are planned or
// failed, and the records of undos, are left out. The model holds copies, never references
// into the app model's lists.
//
//   qxapp::HistoryListModel model;
//   model.setHistory(app.history(), qx::Calendar::current(), root);
//   auto groups = qxapp::HistoryListModel::groups(app.history(), calendar);
//
// Main thread only (an item model); groups() is pure.
#pragma once

#include "QXCore/Calendar.h"
#include "QXCore/JournalEntry.h"

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace qxapp {

class HistoryListModel : public QAbstractListModel {
    Q_OBJECT

public:
    struct Group {
        qx::Instant day;
        std::vector<qx::JournalEntry> entries;
    };
    struct Row {
        bool isHeader = false;
        qx::Instant day;         // the header's day; the entry's day for an entry
        qx::JournalEntry entry;  // empty for a header
        QString title;           // the header's text
        // An entry's shown texts.
        QString time, oldName, outcome, place;
    };
    enum Roles { RowRole = Qt::UserRole + 1 };

    explicit HistoryListModel(QObject* parent = nullptr);

    static std::vector<Group> groups(const std::vector<qx::JournalEntry>& history, const qx::Calendar& calendar);

    // Rebuilds the rows; when the same entries stand in the same places only their data
    // changes, so the view keeps its scroll position across an undo.
    void setHistory(const std::vector<qx::JournalEntry>& history, const qx::Calendar& calendar, const QString& root,
                    qx::Instant now);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const Row& row(int index) const { return rows_[size_t(index)]; }
    const std::vector<Group>& currentGroups() const { return groups_; }

private:
    std::vector<Row> rows_;
    std::vector<Group> groups_;
};

}  // namespace qxapp

Q_DECLARE_METATYPE(const qxapp::HistoryListModel::Row*)
