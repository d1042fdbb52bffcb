// The arrivals queue: the first proposal of the app model's arrivals as a card on a small
// stack that hints at how many wait behind it, the three actions under it, the sentence the
// last accept returned, the next arrivals and "accept all safe ones". Driven from the
// keyboard: Return accepts, Tab renames, Backspace (or Canc) leaves the file as it is,
// Escape ends renaming, Ctrl+→ picks another folder, Ctrl+Maiusc+A accepts the safe ones.
// Shows the empty states when nothing waits and only the paused state while organising is
// off; then no key acts on a file, since the user cannot see which one it would be.
//
//   auto* queue = new qxapp::ArrivalsView(model);                        // compact, 420 px
//   auto* page = new qxapp::ArrivalsView(model, false);                  // full, 520 px
//   auto* tested = new qxapp::ArrivalsView(model, true, fakeDialogs);    // no real dialog
//
// Every action works on the record that is first at the moment it runs, copied before the
// app model is called. Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QAction;
class QPropertyAnimation;
class QToolButton;
class QVBoxLayout;

namespace qxapp {

class CardStack;
class UpcomingRow;

class AppModel;
class ArrivalCard;
class DialogService;
class EmptyArrivals;
class HintedPillButton;
class PausedOrganizing;
class KeyActions;
class TextLabel;

class ArrivalsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int compactWidth = 420;
    static constexpr int fullWidth = 520;

    ArrivalsView(AppModel& app, bool compact = true, QWidget* parent = nullptr);
    ArrivalsView(AppModel& app, bool compact, DialogService& dialogs, QWidget* parent = nullptr);

    bool isCompact() const { return compact_; }
    bool isEditing() const { return editing_; }
    const std::optional<QString>& message() const { return message_; }

    // "3 file nuovi · 1 di 3"; "1 file nuovo · 1 di 1".
    static QString countText(int count);
    // "Accetta tutti e 4 i sicuri · Ctrl+Maiusc+A", with the key of the accept-all action.
    QString acceptAllText(int count) const;
    // The queue's keys: accept, keep, edit, leave editing, another folder, accept all.
    const KeyActions& keys() const { return *keys_; }

    // The parts, for tests and pictures.
    ArrivalCard* card() const { return card_; }
    HintedPillButton* keepButton() const { return keep_; }
    HintedPillButton* editButton() const { return edit_; }
    HintedPillButton* acceptButton() const { return accept_; }
    QToolButton* acceptAllButton() const { return acceptAll_; }
    const TextLabel* messageLabel() const { return messageLabel_; }
    const TextLabel* countLabel() const { return count_; }
    std::vector<QString> upcomingNames() const;
    bool showsPaused() const;
    bool showsEmpty() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void buildKeys();
    void enableKeys();
    void follow();
    void setMessage(const std::optional<QString>& message);
    void stopEditing();
    void fitHeight();
    void fadeInCard();

    // A copy of the first arrival, none when the list is empty.
    std::optional<qx::FileRecord> current() const;
    bool canActOnFiles() const;

    void acceptCurrent();
    void startEditing();
    void saveEdit();
    void keepCurrent();
    void chooseFolder();
    void acceptAllSafe();

    AppModel& app_;
    bool compact_;
    DialogService& dialogs_;

    KeyActions* keys_ = nullptr;
    QAction* acceptKey_ = nullptr;
    QAction* keepKey_ = nullptr;
    QAction* editKey_ = nullptr;
    QAction* leaveEditKey_ = nullptr;
    QAction* folderKey_ = nullptr;
    QAction* acceptAllKey_ = nullptr;

    bool editing_ = false;
    std::optional<int64_t> editingID_;
    std::optional<QString> message_;
    bool hadCurrent_ = false;
    bool shownOnce_ = false;
    std::optional<int64_t> currentID_;

    PausedOrganizing* paused_ = nullptr;
    QWidget* queue_ = nullptr;
    TextLabel* count_ = nullptr;
    CardStack* stack_ = nullptr;
    ArrivalCard* card_ = nullptr;
    QWidget* buttons_ = nullptr;
    HintedPillButton* keep_ = nullptr;
    HintedPillButton* edit_ = nullptr;
    HintedPillButton* accept_ = nullptr;
    TextLabel* messageLabel_ = nullptr;
    QWidget* upcoming_ = nullptr;
    std::vector<UpcomingRow*> upcomingRows_;
    QToolButton* acceptAll_ = nullptr;
    EmptyArrivals* empty_ = nullptr;
    QPointer<QPropertyAnimation> fade_;
};

}  // namespace qxapp
