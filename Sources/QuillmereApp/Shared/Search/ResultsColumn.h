// The results of a search as the quick-search panel and the search page both show them: the
// category bar over the scrolling list of sections, both following one QuickSearchModel. A
// chip jumps to its section, a header's click collapses or opens it, a click on a row selects
// it, and the rows follow the organised folder as the settings change it. What a row's
// activation, reveal or context menu does is the owner's business.
//
//   auto* column = new qxapp::ResultsColumn(model, app.settings(), qxapp::ResultsColumn::Mode::panel);
//   column->numberWith(openNthKeys);   // the rows show "Ctrl+1"… from the panel's own keys
//   connect(column->list(), &ResultList::activated, view, [&](int64_t id) { open(id); });
//   column->jumpToSection(QStringLiteral("Foto"));   // opens it, selects and shows its first hit
//
// Main thread only.
#pragma once

#include "QuillmereApp/Shared/Search/ResultList.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QAction;

namespace qxapp {

class AppSettings;
class CategoryBar;
class QuickSearchModel;

class ResultsColumn final : public QWidget {
    Q_OBJECT

public:
    // The panel leaves the keys to its field; the page's list takes them.
    enum class Mode { panel, page };

    ResultsColumn(QuickSearchModel& model, AppSettings& settings, Mode mode, QWidget* parent = nullptr);

    CategoryBar* bar() const { return bar_; }
    ResultList* list() const { return list_; }
    ResultListModel& rows() const { return *rows_; }
    // The keys that open the first hits shown, in order: each of those rows shows the hint of
    // its key. None (the start, and the page) numbers nothing.
    void numberWith(const QList<QAction*>& keys);
    // Opens the section (even when it was not collapsed), selects its first hit and brings
    // that row to the top.
    void jumpToSection(const QString& title);

private:
    void reload();
    void follow();

    QuickSearchModel& model_;
    AppSettings& settings_;
    Mode mode_;
    QStringList numberHints_;
    ResultListModel* rows_;
    CategoryBar* bar_;
    ResultList* list_;
};

}  // namespace qxapp
