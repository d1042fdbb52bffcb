/*
 * Shows the journal by day and undoes single entries or a whole day. The app model owns the
 * history; follow() copies it into the list model, then brings the empty state, day menu, day
 * button and undo button into line with it. Undo requests go to the app model, and its
 * historyChanged signal leads back to follow(), so the page does not edit its rows itself. day_
 * holds the start of the selected day, which the undo button acts on; choosing a day does not
 * filter the list.
 */
#include "QuillmereApp/Main/HistoryPage.h"

#include "QuillmereApp/Design/Controls/PageHeader.h"
#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Main/HistoryListModel.h"
#include "QuillmereApp/Main/HistoryRowDelegate.h"
#include "QuillmereApp/Main/HistoryUndoButtons.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/DialogService.h"
#include "QuillmereApp/Shared/Fmt.h"
#include "QuillmereApp/Shared/KeyActions.h"
#include "QuillmereApp/Shared/UndoLastAction.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>

namespace qxapp {

namespace {

qx::Instant now() {
    return std::chrono::system_clock::now();
}

// Compares calendar days, not elapsed time: 23:50 and 00:10 the next morning are different days.
bool sameDay(qx::Instant a, qx::Instant b, const qx::Calendar& calendar) {
    return calendar.startOfDay(a) == calendar.startOfDay(b);
}

// The bar under the list: what deleting means, and the key of the window's action that undoes
// the newest file action.
class Footer : public QWidget {
public:
    // The hint is read from the action once, when the footer is built.
    explicit Footer(const QAction* undoLast) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(24, 10, 24, 10);
        row->setSpacing(20);
        auto text = [](const QString& s) {
            auto* label = new TextLabel(s, Typography::footnote(), Palette::Role::textSecondary);
            label->setMaxLines(1);
            return label;
        };
        row->addWidget(text(QStringLiteral("Niente si cancella: «Elimina» porta sempre nel Cestino.")));
        row->addWidget(text(KeyActions::hint(undoLast) + QStringLiteral(" annulla l'ultima azione")));
        row->addStretch(1);
    }

protected:
    // Draws just the one-pixel line that separates the bar from the list above.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), Palette::divider());
    }
};

QWidget* emptyState() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(8);
    auto* symbol = new QLabel;
    symbol->setPixmap(Symbols::pixmap(QStringLiteral("clock"), 40, Palette::textTertiary()));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    auto* title = new TextLabel(QStringLiteral("Ancora niente"), Typography::qx(20, QFont::Bold), Palette::Role::text);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* detail = new TextLabel(
        QStringLiteral("Quando accetti una proposta, qui compare cosa è cambiato. Si può sempre annullare."),
        Typography::callout(), Palette::Role::textSecondary);
    detail->setAlignment(Qt::AlignCenter);
    detail->setMaximumWidth(420);
    column->addWidget(detail, 0, Qt::AlignHCenter);
    return box;
}

}  // namespace

// Builds the long day title used by the list headers, the day menu and the undo question. An older
// day reads "Martedì 3 marzo", today "Oggi · martedì 3 marzo".
QString HistoryPage::label(qx::Instant day, qx::Instant now, const qx::Calendar& calendar) {
    const auto fields = calendar.fields(day);
    const QString formatted =
        QLocale(QLocale::Italian, QLocale::Italy)
            .toString(QDate(fields.year, fields.month, fields.day), QStringLiteral("dddd d MMMM"));
    const qx::Instant today = calendar.startOfDay(now);
    const qx::Instant start = calendar.startOfDay(day);
    if (start == today) return QStringLiteral("Oggi · ") + formatted;
    // Yesterday is the day whose following day starts today. Asking the calendar instead of
    // subtracting 24 hours keeps this right when a clock change makes a day 23 or 25 hours long.
    if (calendar.startOfNextDay(start) == today) return QStringLiteral("Ieri · ") + formatted;
    // Italian weekday names are lower case, so the first letter is raised when no prefix stands
    // before it.
    return formatted.isEmpty() ? formatted : formatted.left(1).toUpper() + formatted.mid(1);
}

// The compact form for the day button, with the same tests for today and yesterday as label().
QString HistoryPage::shortLabel(qx::Instant day, qx::Instant now, const qx::Calendar& calendar) {
    const qx::Instant today = calendar.startOfDay(now);
    const qx::Instant start = calendar.startOfDay(day);
    if (start == today) return QStringLiteral("Oggi");
    if (calendar.startOfNextDay(start) == today) return QStringLiteral("Ieri");
    return Fmt::day(day);
}

HistoryPage::HistoryPage(AppModel& app, QWidget* parent) : HistoryPage(app, DialogService::standard(), parent) {}

// The page starts on today. day_ is computed with calendar_, and members are initialised in the
// order of their declaration, so calendar_ must be declared before day_.
HistoryPage::HistoryPage(AppModel& app, DialogService& dialogs, QWidget* parent)
    : QWidget(parent),
      app_(app),
      dialogs_(dialogs),
      calendar_(qx::Calendar::current()),
      day_(calendar_.startOfDay(now())) {
    Palette::fillBackground(this, Palette::Role::surface);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new PageHeader(QStringLiteral("Cronologia"),
                                  QStringLiteral("Tutto quello che l'app ha fatto. Ogni riga si annulla."));
    auto* trailing = new QWidget;
    auto* controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    dayButton_ = new PillButton(QString(), PillButton::Kind::neutral, 32);
    dayMenu_ = new QMenu(dayButton_);
    // The menu opens 4 px below the button's lower edge, aligned with its left side.
    connect(dayButton_, &PillButton::clicked, this,
            [this] { dayMenu_->popup(dayButton_->mapToGlobal(QPoint(0, dayButton_->height() + 4))); });
    undoDay_ = new PillButton(QStringLiteral("Annulla tutta la giornata"), PillButton::Kind::neutral, 32);
    connect(undoDay_, &PillButton::clicked, this, &HistoryPage::undoDay);
    controls->addWidget(dayButton_);
    controls->addWidget(undoDay_);
    header->setTrailing(trailing);
    column->addWidget(header);

    list_ = new QListView;
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, mouse moves arrive only while a button is pressed, and hovering over a row
    // would go unnoticed.
    list_->setMouseTracking(true);
    // Rows are measured as they come into view, a hundred at a time.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(100);
    // Lets the page's surface colour show through the list.
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet(
        QStringLiteral("QListView { background: transparent; padding-top: 8px; padding-bottom: 8px; }"));
    model_ = new HistoryListModel(this);
    list_->setModel(model_);
    list_->setItemDelegate(new HistoryRowDelegate(list_));
    // Takes both the view and its model, so it is created after setModel().
    undoButtons_ = new HistoryUndoButtons(list_, model_);
    connect(undoButtons_, &HistoryUndoButtons::undoRequested, this, [this](const qx::JournalEntry& entry) {
        app_.undo(entry);
    });
    column->addWidget(list_, 1);
    empty_ = emptyState();
    // The list and the empty state share this place in the column with equal stretch; follow()
    // shows one of them at a time.
    column->addWidget(empty_, 1);
    column->addWidget(new Footer(UndoLastAction::of(app)));

    connect(&app, &AppModel::historyChanged, this, &HistoryPage::follow);
    // No key is filtered here: any setting refreshes the page, among them the organized root that
    // the folder trails are built from.
    connect(&app.settings(), &AppSettings::settingChanged, this, &HistoryPage::follow);
    connect(&Palette::instance(), &Palette::schemeChanged, this, &HistoryPage::applyColors);
    applyColors();
    follow();
}

void HistoryPage::applyColors() {
    // A thin bar in the outline colour, as quiet as the rows' dividers.
    list_->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { width: 8px; background: transparent; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 32px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(Palette::outline().name()));
    // The rows are painted by a delegate, so they need a repaint to pick up the new colours.
    list_->viewport()->update();
}

bool HistoryPage::showsEmptyState() const {
    // isHidden() reflects what follow() set explicitly, so the answer holds even before the window
    // is shown; isVisible() would be false then.
    return !empty_->isHidden();
}

void HistoryPage::setDay(qx::Instant day) {
    // Any moment of a day is accepted and reduced to its start.
    day_ = calendar_.startOfDay(day);
    follow();
}

void HistoryPage::follow() {
    // This comes first, because the empty state and the day menu below read the groups it
    // rebuilds.
    model_->setHistory(app_.history(), calendar_, app_.settings().organizedRoot(), now());
    const bool empty = model_->currentGroups().empty();
    list_->setVisible(!empty);
    empty_->setVisible(empty);
    fillDayMenu();
    // Worked out again on each refresh, so a selected day that read "Oggi" becomes "Ieri" at the
    // first refresh after midnight.
    dayButton_->setText(shortLabel(day_, now(), calendar_));
    dayButton_->updateGeometry();
    bool undoable = false;
    // Searches the journal rather than the model's groups, since those also hold entries already
    // undone. One finished entry of the selected day that is not itself an undo record is enough
    // to enable the button.
    for (const auto& entry : app_.history()) {
        if (entry.status == qx::JournalEntry::Status::done && !entry.isUndoRecord() &&
            sameDay(entry.date, day_, calendar_)) {
            undoable = true;
            break;
        }
    }
    undoDay_->setEnabled(undoable);
}

// Offers exactly the days that have a header in the list, newest first.
void HistoryPage::fillDayMenu() {
    dayMenu_->clear();
    const qx::Instant current = now();
    for (const auto& group : model_->currentGroups()) {
        const qx::Instant day = group.day;
        // The day is captured by value because the groups are replaced on the next refresh, while
        // the action stays in the menu until it is cleared.
        dayMenu_->addAction(label(day, current, calendar_), this, [this, day] { setDay(day); });
    }
}

void HistoryPage::undoDay() {
    // Copied before the dialog's own event loop: the day the user read is the day undone.
    const qx::Instant day = day_;
    // The page may be destroyed while the question is open, and app_ could then no longer be
    // reached through it.
    QPointer<HistoryPage> self(this);
    const bool confirmed = dialogs_.confirm(
        this, {QStringLiteral("Annullare tutte le azioni di ") + label(day, now(), calendar_) + QStringLiteral("?"),
               QStringLiteral("I file tornano dove e come erano."), QStringLiteral("Annulla la giornata")});
    // Declining and losing the page both end here, before any member is touched.
    if (!confirmed || !self) return;
    // Passes the copied day, so a different selection made while the dialog was open has no effect
    // on what is undone.
    app_.undoDay(day);
}

}  // namespace qxapp
