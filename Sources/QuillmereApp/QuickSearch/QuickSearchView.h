// The content of the quick-search panel: a 900 × 560 card (40 px of room around it for the
// shadow) with the search field, the filters understood, the results on the left, the
// selected file's detail on the right and a footer of key hints. It draws a QuickSearchModel
// and turns clicks and keys into calls on it and on the app model.
//
//   auto* view = new qxapp::QuickSearchView(model, app, [&] { controller.hide(); },
//                                           [&](const qx::FileRecord& f) { preview(f); });
//
// Keys, wherever the focus is inside the card: Down/Up move the selection, Escape closes,
// Return opens the selection, Ctrl+Return shows it in its folder, Ctrl+Y previews it (the
// panel stays), Ctrl+Shift+C copies it, Ctrl+1…9 open the n-th visible hit. Every action that
// hands the file to another program closes the panel; open, reveal and Ctrl+n also remember
// the query. Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;

namespace qxapp {

class AppModel;
class CategoryBar;
class FileDetailPane;
class KeyActions;
class QuickSearchModel;
class ResultList;
class ResultsColumn;
class Spinner;

class QuickSearchView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 900;
    static constexpr int cardHeight = 560;
    static constexpr int margin = 40;
    static constexpr int resultsWidth = 500;
    static const QStringList& examples();

    QuickSearchView(QuickSearchModel& model, AppModel& app, std::function<void()> close,
                    std::function<void(const qx::FileRecord&)> preview, QWidget* parent = nullptr);

    void focusField();
    QLineEdit* field() const { return field_; }
    ResultList* results() const { return list_; }
    ResultsColumn* resultsColumn() const { return column_; }
    CategoryBar* categoryBar() const { return bar_; }
    FileDetailPane* detail() const { return detail_; }
    // "esempi", "vuoto" or "risultati": which of the three result states is on screen.
    QString resultState() const;
    // The notice of files still being read, empty while nothing is indexed.
    QString indexingNotice() const;

    void openSelected(bool reveal);
    void openNumbered(int n);
    void previewSelected();
    void copySelected();
    void jumpToSection(const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // ↓ from the empty field into the suggestions, ↑ ↓ among them, Invio opens one.
    bool suggestionKey(QObject* watched, QKeyEvent* event);
    // The suggestion at `at`, in order; nullptr outside them.
    QPushButton* suggestion(int at) const;
    bool handleKey(QKeyEvent* event);
    void buildKeys();
    QWidget* buildField();
    QWidget* buildFooter();
    QWidget* buildEmptyState();
    void rebuildChips();
    void rebuildExamples();
    void refreshResults();
    void refreshDetail();
    void refreshIndexing();

    QuickSearchModel& model_;
    AppModel& app_;
    std::function<void()> close_;
    std::function<void(const qx::FileRecord&)> preview_;

    QLineEdit* field_ = nullptr;
    Spinner* spinner_ = nullptr;
    QWidget* chips_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    QStackedWidget* states_ = nullptr;
    QWidget* examplesPanel_ = nullptr;
    QVBoxLayout* examplesColumn_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* listState_ = nullptr;
    CategoryBar* bar_ = nullptr;
    ResultList* list_ = nullptr;
    ResultsColumn* column_ = nullptr;
    FileDetailPane* detail_ = nullptr;
    QLabel* indexing_ = nullptr;
    QWidget* footer_ = nullptr;

    KeyActions* keys_ = nullptr;
    QAction* closeKey_ = nullptr;
    QAction* openKey_ = nullptr;
    QAction* revealKey_ = nullptr;
    QAction* previewKey_ = nullptr;
    QAction* copyKey_ = nullptr;
    QList<QAction*> openNthKeys_;  // Ctrl+1…9, the hints of the first nine rows

    KeyActions* suggestionKeys_ = nullptr;
    QAction* nextSuggestionKey_ = nullptr;
    QAction* useSuggestionKey_ = nullptr;
    int suggestionAt_ = -1;  // the suggestion whose key is being read; -1: the field
};

}  // namespace qxapp
