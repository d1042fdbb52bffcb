// The scrolling list of a search's sections: a header per section (a click collapses or opens
// it) and, for open sections, a row per hit. It follows a QuickSearchModel: rebuilt when the
// hits or the collapsed sections change, rows re-marked and scrolled into view (by the least
// amount) when the selection changes. A click selects, a double click activates. The header
// of the section scrolled under the top stays pinned there.
//
//   auto* list = new qxapp::ResultList(model, root, qxapp::ResultList::Numbers::shown);
//   connect(list, &ResultList::activated, view, [&](int64_t id) { open(id); });
//   list->jumpToSection(QStringLiteral("Foto"));   // opens it, selects and shows its first hit
//
// Main thread only.
#pragma once

#include "QuillmereApp/Design/Controls/ClearScrollArea.h"
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

#include <QPointer>

class QVBoxLayout;

namespace qxapp {

class ResultRow;
class SectionHeader;

class ResultList final : public ClearScrollArea {
    Q_OBJECT

public:
    enum class Numbers { shown, hidden };

    ResultList(QuickSearchModel& model, QString root, Numbers numbers, QWidget* parent = nullptr);

    void setRoot(const QString& root);
    QList<ResultRow*> rows() const;
    QList<SectionHeader*> headers() const;
    ResultRow* row(int64_t id) const;
    void scrollToTop(int64_t id);
    // Opens the section (even when it was not collapsed), selects its first hit and brings
    // that row to the top.
    void jumpToSection(const QString& title);
    // Position (from 1) of a hit among the visible hits when it is one of the first nine.
    static std::optional<int> shortcutNumber(const std::vector<qx::SearchHit>& visible, int64_t id);

signals:
    void activated(int64_t id);
    void contextMenuRequested(int64_t id, const QPoint& globalPosition);
    void sectionToggled(const QString& title);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void markSelection();
    void pinHeader();

    QuickSearchModel& model_;
    QString root_;
    Numbers numbers_;
    QWidget* column_;
    QVBoxLayout* layout_;
    QPointer<SectionHeader> pinned_;
};

}  // namespace qxapp
