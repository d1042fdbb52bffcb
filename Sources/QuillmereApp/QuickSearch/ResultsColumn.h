// The results of a search as the quick-search panel and the search page both show them: the
// category bar over the scrolling list of sections. A chip jumps to its section, a header's
// click collapses or opens it, and the list follows the organised folder as the settings
// change it. What a row's activation or context menu does is the owner's business.
//
//   auto* column = new qxapp::ResultsColumn(model, app.settings(), qxapp::ResultList::Numbers::shown);
//   connect(column->list(), &ResultList::activated, view, [&](int64_t id) { open(id); });
//
// Main thread only.
#pragma once

#include "QuillmereApp/QuickSearch/ResultList.h"

#include <QWidget>

namespace qxapp {

class AppSettings;
class CategoryBar;
class QuickSearchModel;

class ResultsColumn final : public QWidget {
    Q_OBJECT

public:
    ResultsColumn(QuickSearchModel& model, AppSettings& settings, ResultList::Numbers numbers,
                  QWidget* parent = nullptr);

    CategoryBar* bar() const { return bar_; }
    ResultList* list() const { return list_; }

private:
    CategoryBar* bar_;
    ResultList* list_;
};

}  // namespace qxapp
