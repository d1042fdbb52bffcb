// The main window's search page: the same sentence search as the quick-search panel, laid out
// as a page: the query field, the filters understood, then the results in collapsible
// sections on the left and the selected file's detail on the right. The page owns its own
// QuickSearchModel for as long as it lives; it never remembers queries and never resets.
//
//   auto* page = new qxapp::SearchPage(app);     // the shell shows it for the search section
//
// A result's context menu offers "Apri", "Mostra nella cartella", "Copia il file" and, while
// projects exist, "Aggiungi al progetto"; a double click or Return in the list opens the
// file. Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <set>

class QHBoxLayout;
class QLineEdit;
class QMenu;
class QStackedWidget;

namespace qxapp {

class AppModel;
class CategoryBar;
class FileDetailPane;
class QuickSearchModel;
class ResultList;
class ResultsColumn;

class SearchPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int detailWidth = 340;
    static constexpr int minimumResultsWidth = 380;

    explicit SearchPage(AppModel& app, QWidget* parent = nullptr);
    ~SearchPage() override;

    QuickSearchModel& model() { return *model_; }
    QLineEdit* field() const { return field_; }
    ResultList* results() const { return list_; }
    FileDetailPane* detail() const { return detail_; }
    CategoryBar* categoryBar() const { return bar_; }
    // Whether the empty-content view ("Scrivi come parli") is on screen.
    bool showsPrompt() const;

    // The file of the first hit whose id is the first of `ids`.
    std::optional<qx::FileRecord> file(const std::set<int64_t>& ids) const;
    // The context menu for the rows with these ids (empty when none matches); owned by the caller.
    QMenu* contextMenu(const std::set<int64_t>& ids, QWidget* parent);
    void jumpToSection(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildChips();
    void refreshContent();

    AppModel& app_;
    std::unique_ptr<QuickSearchModel> model_;
    QLineEdit* field_ = nullptr;
    QWidget* chips_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* prompt_ = nullptr;
    QWidget* split_ = nullptr;
    CategoryBar* bar_ = nullptr;
    ResultList* list_ = nullptr;
    ResultsColumn* column_ = nullptr;
    FileDetailPane* detail_ = nullptr;
};

}  // namespace qxapp
