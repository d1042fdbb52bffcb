/*
 * Turns the journal into a flat list of day headers and entries for a list view. groups() filters,
 * sorts and groups the entries, and setHistory() flattens the groups into rows with their display
 * texts already formatted, so data() only hands out stored values. setHistory() then compares the
 * new rows with the old ones to choose between a data change and a full reset.
 */
#include "QuillmereApp/Main/HistoryListModel.h"

#include "QuillmereApp/Main/HistoryPage.h"
#include "QuillmereApp/Shared/Fmt.h"

#include "QXCore/FilePath.h"

#include <algorithm>
#include <map>

namespace qxapp {

HistoryListModel::HistoryListModel(QObject* parent) : QAbstractListModel(parent) {}

std::vector<HistoryListModel::Group> HistoryListModel::groups(const std::vector<qx::JournalEntry>& history,
                                                              const qx::Calendar& calendar) {
    using Status = qx::JournalEntry::Status;
    // The key is the start of the entry's day in the given calendar, and std::greater puts the
    // newest day first.
    std::map<qx::Instant, std::vector<qx::JournalEntry>, std::greater<>> byDay;
    for (const auto& entry : history) {
        if (entry.status != Status::done && entry.status != Status::undone) continue;
        if (entry.isUndoRecord()) continue;
        byDay[calendar.startOfDay(entry.date)].push_back(entry);
    }
    std::vector<Group> result;
    result.reserve(byDay.size());
    for (auto& [day, entries] : byDay) {
        // Stable, so entries with equal dates stay in journal order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const qx::JournalEntry& a, const qx::JournalEntry& b) { return a.date > b.date; });
        result.push_back({day, std::move(entries)});
    }
    return result;
}

void HistoryListModel::setHistory(const std::vector<qx::JournalEntry>& history, const qx::Calendar& calendar,
                                  const QString& root, qx::Instant now) {
    groups_ = groups(history, calendar);
    std::vector<Row> rows;
    for (const auto& group : groups_) {
        Row header;
        header.isHeader = true;
        header.day = group.day;
        header.title = HistoryPage::label(group.day, now, calendar);
        rows.push_back(std::move(header));
        for (const auto& entry : group.entries) {
            Row row;
            row.day = group.day;
            row.entry = entry;
            row.time = Fmt::time(entry.date);
            row.oldName = Fmt::name(qx::filepath::lastComponent(entry.fromPath));
            const bool trash = entry.action == qx::JournalEntry::Action::trash;
            // A trashed entry shows a fixed text and its reason; for the others the new name and
            // folder come from toPath.
            row.outcome = trash ? QStringLiteral("Spostato nel Cestino")
                                : Fmt::name(qx::filepath::lastComponent(entry.toPath));
            row.place = trash ? QString::fromStdString(entry.reason)
                              : Fmt::folderTrail(QString::fromStdString(entry.toPath), root);
            rows.push_back(std::move(row));
        }
    }
    // The sizes are compared first because std::equal reads as many old rows as there are new
    // ones. An undo that only changes an entry's status keeps id, day and position, so it counts
    // as the same shape.
    const bool sameShape = rows.size() == rows_.size() &&
                           std::equal(rows.begin(), rows.end(), rows_.begin(), [](const Row& a, const Row& b) {
                               return a.isHeader == b.isHeader && a.day == b.day && a.entry.id == b.entry.id;
                           });
    if (sameShape) {
        rows_ = std::move(rows);
        // With no rows there is no valid index to report, so nothing is emitted.
        if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent has 0 rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& r = rows_[size_t(index.row())];
    switch (role) {
        // The pointer refers into rows_ and is good only until the next setHistory(), so receivers
        // must not keep it.
        case RowRole: return QVariant::fromValue(&r);
        case Qt::DisplayRole: return r.isHeader ? r.title : r.outcome;
        case Qt::AccessibleTextRole:
            return r.isHeader ? r.title : r.time + QStringLiteral(", ") + r.oldName + QStringLiteral(", ") + r.outcome;
        default: return {};
    }
}

}  // namespace qxapp
