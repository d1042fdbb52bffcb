/*
 * Flattens sections into one vector in which header rows and hit rows follow each other, and
 * serves it as a flat list. rows() builds the vector without touching the model; replace()
 * installs it and chooses between dataChanged and a full reset. The selection is stored as a hit's
 * id, not as a row number, so it survives both.
 */
#include "QuillmereApp/Shared/Search/ResultListModel.h"

#include "QuillmereApp/Shared/Fmt.h"

#include <algorithm>

namespace qxapp {

namespace {

QStringList termList(const std::vector<std::string>& terms) {
    QStringList out;
    for (const auto& term : terms) out << QString::fromStdString(term);
    return out;
}

}  // namespace

ResultListModel::ResultListModel(QObject* parent) : QAbstractListModel(parent) {}

std::vector<ResultListModel::Row> ResultListModel::rows(const std::vector<Section>& sections, const Options& options) {
    const QStringList terms = termList(options.terms);
    const std::optional<QString> root = options.root.isEmpty() ? std::nullopt : std::optional(options.root);
    std::vector<Row> out;
    int shown = 0;
    for (const auto& section : sections) {
        if (options.headers) {
            Row header;
            header.isHeader = true;
            header.title = section.title;
            header.symbol = section.symbol;
            header.count = int(section.hits.size());
            header.collapsed = section.collapsed;
            out.push_back(std::move(header));
        }
        // A collapsed section keeps its header, with the full count, and loses its hits. Without
        // headers the flag is ignored, as there would be nothing to open the section with.
        if (options.headers && section.collapsed) continue;
        for (const auto& hit : section.hits) {
            Row row;
            row.title = section.title;
            row.symbol = section.symbol;
            row.hit = hit;
            row.name = Fmt::name(hit.file.name());
            row.meta = Fmt::meta(hit.file, root);
            row.snippet = Snippet::make(QString::fromStdString(hit.file.text), terms, snippetRadius);
            // The count runs across sections and skips collapsed ones. With 3 hints and open
            // sections of 2 and 4 hits, the second section's first hit gets number 3 and those
            // after it get none.
            if (shown < options.numberHints.size()) {
                row.shortcutNumber = shown + 1;
                row.shortcutHint = options.numberHints[shown];
            }
            ++shown;
            out.push_back(std::move(row));
        }
    }
    return out;
}

void ResultListModel::setSections(const std::vector<Section>& sections, const Options& options) {
    replace(rows(sections, options));
}

void ResultListModel::setHits(const std::vector<qx::SearchHit>& hits, const Options& options) {
    Options plain = options;
    plain.headers = false;
    replace(rows({Section{QString(), QString(), hits, false}}, plain));
}

void ResultListModel::replace(std::vector<Row> rows) {
    // The sizes are compared first because std::equal reads as many rows from the old vector as
    // the new one has. Count, collapsed state and snippet are left out: when only these differ, a
    // dataChanged is enough and the view avoids a reset.
    const bool sameShape =
        rows.size() == rows_.size() &&
        std::equal(rows.begin(), rows.end(), rows_.begin(), [](const Row& a, const Row& b) {
            return a.isHeader == b.isHeader && a.title == b.title && (a.isHeader || a.id() == b.id());
        });
    if (sameShape) {
        rows_ = std::move(rows);
        if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ResultListModel::setSelection(std::optional<int64_t> id) {
    if (id == selection_) return;
    const int before = selection_ ? rowOf(*selection_) : -1;
    selection_ = id;
    // An id without a row is still stored and gives -1, which selectionMoved passes on; the
    // selection shows once rows with that id arrive.
    const int after = id ? rowOf(*id) : -1;
    if (before >= 0) emit dataChanged(index(before), index(before), {SelectedRole});
    if (after >= 0) emit dataChanged(index(after), index(after), {SelectedRole});
    emit selectionMoved(after);
}

int ResultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& r = rows_[size_t(index.row())];
    const bool selected = !r.isHeader && selection_ == r.id();
    switch (role) {
        // A pointer into rows_, good only until the next replace(); users must not keep it.
        case RowRole: return QVariant::fromValue(&r);
        case SelectedRole: return selected;
        case IdRole: return r.isHeader ? QVariant() : QVariant::fromValue<qlonglong>(r.id());
        case Qt::DisplayRole: return r.isHeader ? r.title : r.name;
        case Qt::AccessibleTextRole: return accessibleText(r);
        case Qt::AccessibleDescriptionRole: return accessibleHint(r);
        default: return {};
    }
}

// A linear search that returns the first match and passes over headers.
int ResultListModel::rowOf(int64_t id) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (!rows_[i].isHeader && rows_[i].id() == id) return int(i);
    }
    return -1;
}

int ResultListModel::headerOf(int index) const {
    // Starts at the row itself, so a header finds itself. An index past the end is brought back to
    // the last row, and a negative one gives -1.
    for (int i = std::min(index, int(rows_.size()) - 1); i >= 0; --i) {
        if (rows_[size_t(i)].isHeader) return i;
    }
    return -1;
}

std::vector<int64_t> ResultListModel::hitIDs() const {
    std::vector<int64_t> out;
    for (const Row& r : rows_) {
        if (!r.isHeader) out.push_back(r.id());
    }
    return out;
}

std::optional<int64_t> ResultListModel::neighbour(std::optional<int64_t> from, int delta) const {
    const auto ids = hitIDs();
    if (ids.empty()) return std::nullopt;
    int position = 0;
    if (from) {
        const auto found = std::find(ids.begin(), ids.end(), *from);
        // With no selection, or one that is not among the rows, the first hit is the answer
        // whatever the direction.
        if (found == ids.end()) return ids.front();
        position = int(found - ids.begin()) + delta;
    }
    // Clamping stops at the ends without wrapping: with ids 7, 8, 9, a step of +1 from 8 gives 9,
    // and from 9 gives 9 again.
    return ids[size_t(std::clamp(position, 0, int(ids.size()) - 1))];
}

QString ResultListModel::accessibleText(const Row& row) {
    if (row.isHeader) return QStringLiteral("%1, %2 risultati").arg(row.title).arg(row.count);
    QStringList parts{row.name};
    // An absent or empty snippet is left out, so that no doubled comma is read between the name
    // and the details.
    if (row.snippet && !row.snippet->text.isEmpty()) parts << row.snippet->text;
    parts << row.meta;
    return parts.join(QStringLiteral(", "));
}

QString ResultListModel::accessibleValue(const Row& row, bool selected) {
    if (row.isHeader) return row.collapsed ? QStringLiteral("chiuso") : QStringLiteral("aperto");
    return selected ? QStringLiteral("selezionato") : QString();
}

QString ResultListModel::accessibleHint(const Row& row) {
    if (row.isHeader)
        return row.collapsed ? QStringLiteral("Mostra i risultati") : QStringLiteral("Nasconde i risultati");
    return {};
}

}  // namespace qxapp
