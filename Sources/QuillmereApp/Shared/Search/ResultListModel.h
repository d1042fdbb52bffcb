// Every result list as an item model: the quick-search panel's, the search page's and a
// project's. Sections come in ranked and grouped; each becomes a header row (unless the list
// has no headers) followed by one row per hit while the section is open. The model holds
// copies of the hits and the texts a row shows, made once per change of the hits, so a
// repaint or a move of the selection costs no formatting. The selection is one hit id; a
// move of it changes the data of two rows, never the rows.
//
//   qxapp::ResultListModel rows;
//   rows.setSections({{"Documenti", "doc.text", hits, false}}, {root, terms, {"Ctrl+1", "Ctrl+2"}});
//   rows.setSelection(hits.front().id());
//   auto laidOut = qxapp::ResultListModel::rows(sections, options);   // pure
//
// Main thread only (an item model); rows() is pure.
#pragma once

#include "QuillmereApp/Shared/Snippet.h"

#include "QXIndex/SearchEngine.h"

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace qxapp {

class ResultListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int snippetRadius = 48;

    struct Section {
        QString title;
        QString symbol;  // symbol name of the design kit
        std::vector<qx::SearchHit> hits;
        bool collapsed = false;
    };
    struct Options {
        QString root;                    // the organised folder, for the rows' "where" line
        std::vector<std::string> terms;  // words to set in bold in the snippets
        // The hints of the keys that open the first hits shown, in order ("Ctrl+1", …): the
        // first hits take them. None: no numbers.
        QStringList numberHints;
        bool headers = true;  // one header row per section
    };
    struct Row {
        bool isHeader = false;
        // A header's section (a hit's own section too).
        QString title, symbol;
        int count = 0;
        bool collapsed = false;
        // A hit's copy and its shown texts.
        qx::SearchHit hit;
        QString name, meta;
        std::optional<Snippet> snippet;
        std::optional<int> shortcutNumber;  // its place among the numbered hits, from 1
        QString shortcutHint;               // the key that opens it, drawn at its end

        int64_t id() const { return hit.id(); }
    };
    enum Roles { RowRole = Qt::UserRole + 1, SelectedRole, IdRole };

    explicit ResultListModel(QObject* parent = nullptr);

    // The rows for these sections: headers (when asked) and the hits of the open sections, in
    // order; the first hits shown numbered with the hints given.
    static std::vector<Row> rows(const std::vector<Section>& sections, const Options& options);

    // The same hits in the same places only change their data (the scroll position stays);
    // anything else resets the model.
    void setSections(const std::vector<Section>& sections, const Options& options);
    // One section without a header: a plain list.
    void setHits(const std::vector<qx::SearchHit>& hits, const Options& options);

    std::optional<int64_t> selection() const { return selection_; }
    void setSelection(std::optional<int64_t> id);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const Row& row(int index) const { return rows_[size_t(index)]; }
    int size() const { return int(rows_.size()); }
    // The row of a hit, or -1.
    int rowOf(int64_t id) const;
    // The header row above `index` (itself for a header), or -1.
    int headerOf(int index) const;
    // The hit `delta` hit rows away from `from` (headers skipped), clamped to the first and
    // the last hit; from no selection, the first hit.
    std::optional<int64_t> neighbour(std::optional<int64_t> from, int delta) const;
    std::vector<int64_t> hitIDs() const;

    // What a screen reader says of a row, and apart from it its state and hint.
    static QString accessibleText(const Row& row);
    static QString accessibleValue(const Row& row, bool selected);
    static QString accessibleHint(const Row& row);

signals:
    // The selection moved to this row (-1: no row of the list).
    void selectionMoved(int row);

private:
    void replace(std::vector<Row> rows);

    std::vector<Row> rows_;
    std::optional<int64_t> selection_;
};

}  // namespace qxapp

Q_DECLARE_METATYPE(const qxapp::ResultListModel::Row*)
