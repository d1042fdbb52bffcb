/*
 * Runs the review queue of arrivals: the first record of the model's list is shown as a card, the
 * following ones as rows below it, and buttons and keys accept, rename, keep or refile the first.
 * follow() copies the model's state into the widgets whenever the arrivals or a setting change, so
 * the action methods call the model and leave the redraw to it. Editing is a mode held in
 * editing_, entered by startEditing() and left through stopEditing(), which also switch the keys
 * and labels. buildKeys() must run before build(), which reads key texts and hints, and follow()
 * after both.
 */
#include "QuillmereApp/Arrivals/ArrivalsView.h"

#include "QuillmereApp/Arrivals/ArrivalCard.h"
#include "QuillmereApp/Arrivals/CardStack.h"
#include "QuillmereApp/Arrivals/EmptyArrivals.h"
#include "QuillmereApp/Arrivals/HintedPillButton.h"
#include "QuillmereApp/Arrivals/PausedOrganizing.h"
#include "QuillmereApp/Arrivals/TypedName.h"
#include "QuillmereApp/Arrivals/UpcomingRow.h"
#include "QuillmereApp/Design/Controls/Divider.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Motion.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/DialogService.h"
#include "QuillmereApp/Shared/Fmt.h"
#include "QuillmereApp/Shared/IndexingBanner.h"
#include "QuillmereApp/Shared/KeyActions.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

namespace qxapp {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The position is fixed at 1 because the card shows the front of the list: 5 gives "5 file nuovi ·
// 1 di 5", and 1 takes the singular, "1 file nuovo · 1 di 1".
QString ArrivalsView::countText(int count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" file nuovo") : QStringLiteral(" file nuovi")) +
           QStringLiteral(" · 1 di ") + QString::number(count);
}

QString ArrivalsView::acceptAllText(int count) const {
    return QStringLiteral("Accetta tutti e %1 i sicuri · ").arg(count) + KeyActions::hint(acceptAllKey_);
}

ArrivalsView::ArrivalsView(AppModel& app, bool compact, QWidget* parent)
    : ArrivalsView(app, compact, DialogService::standard(), parent) {}

ArrivalsView::ArrivalsView(AppModel& app, bool compact, DialogService& dialogs, QWidget* parent)
    : QWidget(parent), app_(app), compact_(compact), dialogs_(dialogs) {
    setFocusPolicy(Qt::StrongFocus);
    // The width is set before anything is built, because fitHeight() works out the height from it.
    setFixedWidth(compact ? compactWidth : fullWidth);
    buildKeys();
    build();
    connect(&app, &AppModel::arrivalsChanged, this, &ArrivalsView::follow);
    connect(&app.settings(), &AppSettings::settingChanged, this, &ArrivalsView::follow);
    // The button's style sheet holds the accent colour as text, so it has to be written again for
    // a new scheme.
    connect(&Palette::instance(), &Palette::schemeChanged, this, [this] {
        acceptAll_->setStyleSheet(
            QStringLiteral("QToolButton { color: %1; border: none; }").arg(Palette::accent().name()));
        update();
    });
    // The first pass fills the empty widgets. It also sets shownOnce_, so the card present at the
    // start appears without a fade.
    follow();
}

// Ctrl+→ and Ctrl+Maiusc+A belong to the queue, not the window: other pages keep them. Return,
// Backspace and Tab answer only without Ctrl or Alt, so those combinations stay free.
void ArrivalsView::buildKeys() {
    using M = KeyActions::Modifiers;
    keys_ = new KeyActions(this);
    acceptKey_ =
        keys_->add({Qt::Key_Return, Qt::Key_Enter}, QStringLiteral("Accetta"), M::none, [this] { acceptCurrent(); });
    keepKey_ = keys_->add({Qt::Key_Backspace, Qt::Key_Delete}, QStringLiteral("Lascia com'è"), M::none,
                          [this] { keepCurrent(); });
    editKey_ = keys_->add({Qt::Key_Tab}, QStringLiteral("Modifica"), M::none, [this] { startEditing(); });
    leaveEditKey_ = keys_->add({Qt::Key_Escape}, QStringLiteral("Annulla la modifica"), M::atLeast, [this] {
        stopEditing();
        // stopEditing() returns the focus only when the field had it; Escape brings it back to the
        // queue in the other cases too.
        setFocus(Qt::OtherFocusReason);
    });
    folderKey_ = keys_->add({QKeySequence(Qt::CTRL | Qt::Key_Right)}, QStringLiteral("Scegli un'altra cartella"),
                            M::exact, [this] { chooseFolder(); });
    acceptAllKey_ = keys_->add({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
                               QStringLiteral("Accetta tutti i sicuri"), M::exact, [this] { acceptAllSafe(); });
    enableKeys();
}

// While a name is being typed the field has Return, Backspace and Tab; Esc leaves editing.
void ArrivalsView::enableKeys() {
    // acceptAllKey_ is not in this list: acceptAllSafe() checks editing_ itself. The keys here are
    // switched off so that a key meant for the name cannot accept or keep the file.
    for (QAction* key : {acceptKey_, keepKey_, editKey_, folderKey_}) key->setEnabled(!editing_);
    leaveEditKey_->setEnabled(editing_);
}

void ArrivalsView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(14);

    paused_ = new PausedOrganizing(app_, compact_);
    outer->addWidget(paused_);

    queue_ = new QWidget;
    auto* column = new QVBoxLayout(queue_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    outer->addWidget(queue_);

    auto* header = new QHBoxLayout;
    auto* title = new TextLabel(QStringLiteral("Arrivi"), Typography::qx(20, QFont::Bold), Palette::Role::text);
    header->addWidget(title, 0, Qt::AlignBaseline);
    header->addStretch(1);
    count_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::textSecondary);
    count_->setMaxLines(1);
    header->addWidget(count_, 0, Qt::AlignBaseline);
    column->addLayout(header);
    column->addWidget(new IndexingBanner(app_, compact_));

    auto* stack = new CardStack;
    stack_ = stack;
    // The card starts with an empty record as a placeholder; follow() gives it a real one, and
    // hides the stack while there is none.
    card_ = new ArrivalCard(qx::FileRecord{}, app_.settings().organizedRoot());
    // Ctrl+→ reaches the card's button through the queue's keys, not a window shortcut: it
    // acts only where the queue has the keyboard.
    card_->changeButton()->setToolTip(folderKey_->text() + QStringLiteral(" (") + KeyActions::hint(folderKey_) +
                                      QStringLiteral(")"));
    stack->setCard(card_);
    column->addWidget(stack_);
    connect(card_, &ArrivalCard::submitted, this, &ArrivalsView::saveEdit);
    connect(card_, &ArrivalCard::changeFolderRequested, this, &ArrivalsView::chooseFolder);
    connect(card_, &ArrivalCard::cancelled, this, &ArrivalsView::stopEditing);

    const int width = (compact_ ? compactWidth : fullWidth) - 32;
    // The three buttons share the width in the ratio 1 : 1 : 1.3 once the two 8-pixel gaps are
    // taken off. The last one gets the remainder, so rounding leaves no gap: a width of 488 gives
    // 143, 143 and 186.
    const double unit = (width - 16) / 3.3;
    buttons_ = new QWidget;
    buttons_->setFixedSize(width, 44 + 6);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(8);
    keep_ = new HintedPillButton(keepKey_->text(), KeyActions::hint(keepKey_), PillButton::Kind::neutral, 44, true);
    keep_->setHintColor(Palette::Role::textTertiary);
    keep_->setToolTip(QStringLiteral("Non cambiare niente per questo file (") + KeyActions::hint(keepKey_) +
                      QStringLiteral(")"));
    edit_ = new HintedPillButton(editKey_->text(), KeyActions::hint(editKey_), PillButton::Kind::neutral, 44, true);
    edit_->setHintColor(Palette::Role::textTertiary);
    accept_ =
        new HintedPillButton(acceptKey_->text(), KeyActions::hint(acceptKey_), PillButton::Kind::filled, 44, true);
    for (auto* button : {keep_, edit_, accept_}) {
        // Without this a click would take the keyboard from the queue, and its keys would stop
        // answering.
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedHeight(44);
    }
    keep_->setFixedWidth(int(unit));
    edit_->setFixedWidth(int(unit));
    accept_->setFixedWidth(width - 16 - 2 * int(unit));
    row->addWidget(keep_);
    row->addWidget(edit_);
    row->addWidget(accept_);
    // One look for the row: when one hint must go under its word, all three do.
    const bool beside = keep_->fitsBeside() && edit_->fitsBeside() && accept_->fitsBeside();
    for (auto* button : {keep_, edit_, accept_}) button->setStacked(!beside);
    column->addWidget(buttons_);
    connect(keep_, &PillButton::clicked, this, &ArrivalsView::keepCurrent);
    // While a name is being edited this button and the accept button both save it, so a click on
    // either cannot drop what was typed.
    connect(edit_, &PillButton::clicked, this, [this] { editing_ ? saveEdit() : startEditing(); });
    connect(accept_, &PillButton::clicked, this, [this] { editing_ ? saveEdit() : acceptCurrent(); });

    messageLabel_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::danger);
    column->addWidget(messageLabel_);

    upcoming_ = new QWidget;
    auto* list = new QVBoxLayout(upcoming_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6);
    list->addWidget(new Divider(Qt::Horizontal));
    // The rows are made once and reused; follow() fills as many as there are waiting files and
    // hides the rest.
    for (int i = 0; i < (compact_ ? 2 : 6); ++i) {
        auto* upcomingRow = new UpcomingRow;
        upcomingRows_.push_back(upcomingRow);
        list->addWidget(upcomingRow);
    }
    acceptAll_ = new QToolButton;
    acceptAll_->setAutoRaise(true);
    acceptAll_->setFocusPolicy(Qt::NoFocus);
    acceptAll_->setCursor(Qt::PointingHandCursor);
    acceptAll_->setFont(Typography::footnoteSemibold());
    acceptAll_->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(Palette::accent().name()));
    list->addSpacing(2);
    list->addWidget(acceptAll_, 0, Qt::AlignLeft);
    column->addWidget(upcoming_);
    connect(acceptAll_, &QToolButton::clicked, this, &ArrivalsView::acceptAllSafe);

    empty_ = new EmptyArrivals(app_);
    column->addWidget(empty_);
}

// Returns a copy and not a reference. The callers hand it to model calls that can change the list,
// and the copy stays valid through them.
std::optional<qx::FileRecord> ArrivalsView::current() const {
    if (app_.arrivals().empty()) return std::nullopt;
    return app_.arrivals().front();
}

// While the paused state hides the queue the user cannot see which file a key would touch.
bool ArrivalsView::canActOnFiles() const {
    return app_.settings().organizeEnabled();
}

bool ArrivalsView::showsPaused() const {
    // isHidden() tells whether the widget itself was hidden, so the answer is right even while the
    // whole view is not on screen; isVisible() would be false then.
    return !paused_->isHidden();
}
bool ArrivalsView::showsEmpty() const {
    return !queue_->isHidden() && !empty_->isHidden();
}

std::vector<QString> ArrivalsView::upcomingNames() const {
    std::vector<QString> names;
    if (upcoming_->isHidden()) return names;
    for (UpcomingRow* row : upcomingRows_)
        if (!row->isHidden()) names.push_back(row->name());
    return names;
}

// Takes the whole state from the model on each call and keeps just enough of the last one to
// notice that another file has come first. Running it with nothing changed leaves an edit in
// progress as it is.
void ArrivalsView::follow() {
    const bool organizing = app_.settings().organizeEnabled();
    paused_->setVisible(!organizing);
    queue_->setVisible(organizing);

    const auto& arrivals = app_.arrivals();
    const int n = int(arrivals.size());
    const std::optional<qx::FileRecord> first = current();
    const std::optional<int64_t> id = first ? first->id : std::nullopt;
    // An empty queue and a first record without an id both give an empty id, so hadCurrent_ is
    // compared as well to tell them apart. When file 7 is accepted and 9 moves up, the ids differ
    // and the card changes; when 7 merely gets another folder, they match and neither editing nor
    // the message is touched.
    const bool changed = bool(first) != hadCurrent_ || id != currentID_;
    hadCurrent_ = bool(first);
    currentID_ = id;
    if (changed) {
        // Another file is first: back to reviewing, and the old sentence goes.
        stopEditing();
        setMessage(std::nullopt);
        if (shownOnce_ && first) fadeInCard();
    }
    shownOnce_ = true;

    const QString root = app_.settings().organizedRoot();
    count_->setVisible(n > 0);
    count_->setFullText(countText(n));
    stack_->setVisible(bool(first));
    buttons_->setVisible(bool(first));
    empty_->setVisible(!first);
    if (first) {
        card_->setRoot(root);
        card_->setRecord(*first);
        stack_->setWaiting(n);
    }

    const int safe = int(app_.safeArrivals().size());
    // A single arrival has nothing after it, but if it is safe the section still appears for its
    // button, with the rows hidden.
    const bool showUpcoming = first && (n >= 2 || safe > 0);
    upcoming_->setVisible(showUpcoming);
    for (size_t i = 0; i < upcomingRows_.size(); ++i) {
        UpcomingRow* row = upcomingRows_[i];
        // Row 0 shows the second arrival, since the first is on the card. With 4 arrivals and 6
        // rows, the first three rows are filled and the other three hidden.
        const bool shown = i + 1 < arrivals.size();
        row->setVisible(shown);
        if (shown) row->setRecord(arrivals[i + 1], root);
    }
    acceptAll_->setVisible(safe > 0);
    acceptAll_->setText(acceptAllText(safe));
    acceptAll_->setEnabled(!editing_);
    fitHeight();
}

// The next card fades in: on the shared spring, or as a plain short fade while the desktop
// asks for reduced motion.
void ArrivalsView::fadeInCard() {
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(card_->graphicsEffect());
    // An effect left from a fade that was cut short is used again; setGraphicsEffect() would
    // otherwise delete it and install another.
    if (!fade) {
        fade = new QGraphicsOpacityEffect(card_);
        card_->setGraphicsEffect(fade);
    }
    const std::optional<Animation> spring = Motion::animation(Motion::spring(), Motion::reduceMotion());
    const Animation animation = spring ? *spring : Animation{150, QEasingCurve(QEasingCurve::Linear)};
    // The previous animation drives the same opacity, so it is stopped first; two at once would
    // pull the value back and forth. A stopped animation does not emit finished(), so its clean-up
    // below does not run.
    if (fade_) fade_->stop();
    auto* run = new QPropertyAnimation(fade, "opacity", card_);
    run->setStartValue(0.0);
    run->setEndValue(1.0);
    run->setDuration(animation.durationMs);
    run->setEasingCurve(animation.curve);
    // Once the card is fully there it draws directly again. The effect goes later, not inside
    // the signal of an animation that works on it.
    connect(run, &QPropertyAnimation::finished, card_, [card = card_, effect = QPointer(fade)] {
        QMetaObject::invokeMethod(
            card,
            [card, effect] {
                // By the time this queued call runs, another fade may have started on the same
                // effect. An opacity below 1 shows that, and the effect is then left to the newer
                // animation. The QPointer covers an effect deleted in the meantime.
                if (effect && card->graphicsEffect() == effect && effect->opacity() >= 1.0)
                    card->setGraphicsEffect(nullptr);
            },
            Qt::QueuedConnection);
    });
    fade_ = run;
    run->start(QAbstractAnimation::DeleteWhenStopped);
}

void ArrivalsView::setMessage(const std::optional<QString>& message) {
    message_ = message;
    messageLabel_->setFullText(message.value_or(QString()));
    messageLabel_->setVisible(message.has_value());
}

// Can be called when nothing is being edited, as follow() does for each new first file; it then
// sets the same state again. Typed text is discarded, so saveEdit() reads the field before calling
// this.
void ArrivalsView::stopEditing() {
    // The keyboard comes back to the queue before the field goes: a hidden focus widget
    // would otherwise hand the focus on by itself.
    if (card_->nameField()->hasFocus()) setFocus(Qt::OtherFocusReason);
    editing_ = false;
    card_->setEditing(false);
    edit_->setLabel(editKey_->text(), KeyActions::hint(editKey_));
    acceptAll_->setEnabled(true);
    enableKeys();
}

void ArrivalsView::acceptCurrent() {
    const auto record = current();
    if (!record || !canActOnFiles()) return;
    // No name is passed, which means the proposed one. The message is set after the call returns:
    // if the model's signal runs follow() during it, that clears the old message and does not wipe
    // the new one.
    setMessage(app_.accept(*record, std::nullopt, qx::Uuid::random(), true));
}

void ArrivalsView::startEditing() {
    const auto record = current();
    if (!record || !canActOnFiles()) return;
    // The id is kept so that saveEdit() can check that the typed name still belongs to the file on
    // the card.
    editingID_ = record->id;
    editing_ = true;
    edit_->setLabel(card_->saveKey()->text(), KeyActions::hint(card_->saveKey()));
    acceptAll_->setEnabled(false);
    enableKeys();
    // The field starts with the unshortened name, which the card's label may show cut in the
    // middle.
    card_->setEditing(true, q(record->proposedName.value_or(record->name())));
}

void ArrivalsView::saveEdit() {
    const auto record = current();
    // If another file has come first or organising was switched off, the typed name has no valid
    // target, and editing ends without accepting anything.
    if (!record || record->id != editingID_ || !canActOnFiles()) {
        stopEditing();
        return;
    }
    const QString typed = card_->nameField()->text();
    const QString name = TypedName::trimmed(typed);
    // An empty field means "keep the proposed name"; anything typed must be a usable name.
    if (!typed.isEmpty()) {
        // Input made of nothing but blanks may trim to nothing. The raw text is checked in that
        // case, so it is judged as typed and not taken for an empty field.
        if (auto problem = TypedName::problem(name.isEmpty() ? typed : name)) {
            setMessage(*problem);
            // Editing stays on, so the user can correct the name with the text still in the field.
            return;
        }
    }
    // Editing ends before the model is called, as accepting can bring the next file onto the card,
    // which must not appear with an open field holding the old name.
    stopEditing();
    const std::optional<std::string> chosen = name.isEmpty() ? std::nullopt : std::optional(name.toStdString());
    setMessage(app_.accept(*record, chosen, qx::Uuid::random(), true));
}

void ArrivalsView::keepCurrent() {
    const auto record = current();
    if (!record || !canActOnFiles()) return;
    // The keep button works during editing too, where its key is off; the name typed so far is
    // dropped.
    stopEditing();
    app_.keep(*record);
}

void ArrivalsView::chooseFolder() {
    const auto record = current();
    if (!record || !canActOnFiles()) return;
    const QString start = record->proposedFolder ? q(*record->proposedFolder) : app_.settings().organizedRoot();
    // Becomes null if the view is destroyed while the dialog is open, which makes the check below
    // possible without touching the dead object.
    QPointer<ArrivalsView> self(this);
    const auto folder = dialogs_.chooseFolder(this, {start, QStringLiteral("Usa questa cartella"), true});
    // The dialog ran its own event loop: the view or the model may be gone by now.
    if (!self || !folder) return;
    // The record is the one on the card when the dialog opened. Files that arrived meanwhile do
    // not change which one gets the folder.
    app_.changeFolder(*record, folder->toStdString());
}

void ArrivalsView::acceptAllSafe() {
    // The key and the button both end up here, so the conditions are tested here and not left to
    // the button's enabled state.
    if (editing_ || !canActOnFiles() || app_.safeArrivals().empty()) return;
    app_.acceptAllSafe();
}

void ArrivalsView::keyPressEvent(QKeyEvent* event) {
    // A key the table does not take goes to the base class, which ignores it and so lets the
    // parent widget have it.
    if (!keys_->trigger(event)) QWidget::keyPressEvent(event);
}

// Qt spends Tab on moving the focus before keyPressEvent sees it: the queue takes it first,
// and keeps it while editing too, so the focus never leaves the card.
bool ArrivalsView::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // The result is not used: editKey_ is disabled during editing, and Tab must be
            // consumed then as well.
            keys_->trigger(key);
            return true;
        }
    }
    const bool handled = QWidget::event(event);
    // Qt sends this event when the content's size needs change, for instance when a card's tags
    // wrap onto another line. The height is worked out after the base class has dealt with it.
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
}

// The keyboard stays in the queue: Qt never moves it on to another widget from here.
bool ArrivalsView::focusNextPrevChild(bool) {
    return true;
}

// The width is fixed; the height is what the content needs at that width, which a top-level
// layout does not work out by itself for wrapping content.
void ArrivalsView::fitHeight() {
    const int height = layout()->totalHeightForWidth(width());
    // Setting a height makes the layout react again, so an unchanged one is skipped to let the
    // exchange settle. A result of -1, meaning no height depends on the width, leaves the present
    // height alone.
    if (height > 0 && height != this->height()) setFixedHeight(height);
}

void ArrivalsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The keys need the focus to work as soon as the view appears. During editing it stays with
    // the name field.
    if (!editing_) setFocus(Qt::OtherFocusReason);
}

}  // namespace qxapp
