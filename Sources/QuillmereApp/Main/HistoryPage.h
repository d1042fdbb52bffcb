// The "Cronologia" page: every move and move to the Trash in the undo journal, grouped by
// day, newest first, each undoable on its own; a day menu and "Annulla tutta la giornata"
// (after a confirmation) undo every action of the chosen day. Reads the app model's history
// and calls its undo operations; stores nothing of its own but the chosen day.
//
//   auto* page = new qxapp::HistoryPage(model);                 // real confirmation dialog
//   auto* tested = new qxapp::HistoryPage(model, fakeDialogs);  // answers from the test
//
// The list is an item view with a delegate, so a history of 2,000 entries opens at once.
// Main thread only.
#pragma once

#include "QXCore/Calendar.h"
#include "QXCore/JournalEntry.h"

#include <QWidget>

class QListView;
class QMenu;

namespace qxapp {

class AppModel;
class DialogService;
class HistoryListModel;
class HistoryUndoButtons;
class PillButton;

class HistoryPage : public QWidget {
    Q_OBJECT

public:
    explicit HistoryPage(AppModel& app, QWidget* parent = nullptr);
    HistoryPage(AppModel& app, DialogService& dialogs, QWidget* parent = nullptr);

    // "Oggi · lunedì 3 marzo", "Ieri · domenica 2 marzo", "Venerdì 28 febbraio".
    static QString label(qx::Instant day, qx::Instant now, const qx::Calendar& calendar);
    // "Oggi", "Ieri", "28 feb 2025".
    static QString shortLabel(qx::Instant day, qx::Instant now, const qx::Calendar& calendar);

    qx::Instant day() const { return day_; }
    void setDay(qx::Instant day);
    // Asks, then undoes every done action of the chosen day.
    void undoDay();

    PillButton* dayButton() const { return dayButton_; }
    QMenu* dayMenu() const { return dayMenu_; }
    PillButton* undoDayButton() const { return undoDay_; }
    QListView* list() const { return list_; }
    HistoryListModel* listModel() const { return model_; }
    HistoryUndoButtons* undoButtons() const { return undoButtons_; }
    bool showsEmptyState() const;

private:
    void follow();
    void fillDayMenu();
    void applyColors();

    AppModel& app_;
    DialogService& dialogs_;
    qx::Calendar calendar_;
    qx::Instant day_;

    PillButton* dayButton_;
    QMenu* dayMenu_;
    PillButton* undoDay_;
    QListView* list_;
    HistoryListModel* model_;
    HistoryUndoButtons* undoButtons_;
    QWidget* empty_;
};

}  // namespace qxapp
