/*
 * Builds the search card and keeps it in step with its model. Typed text goes to the model, whose
 * change signals come back to refresh the chips, the result area and the detail pane. Key presses
 * in the field, on a suggestion or on the card pass through one event filter, which tries the
 * suggestion keys first and the card's keys second. Opening, revealing or copying a hit hands its
 * file to the app model and then calls the close callback. The key actions must exist before the
 * field, the results and the footer are built, since these read them.
 */
#include "QuillmereApp/QuickSearch/QuickSearchView.h"

#include "QuillmereApp/Design/Controls/Divider.h"
#include "QuillmereApp/Design/Controls/GlassFrame.h"
#include "QuillmereApp/Design/Controls/ShortcutHint.h"
#include "QuillmereApp/Design/Controls/Spinner.h"
#include "QuillmereApp/Design/Controls/SymbolLabel.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Motion.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/ClearLayout.h"
#include "QuillmereApp/Shared/FileDetailPane.h"
#include "QuillmereApp/Shared/KeyActions.h"
#include "QuillmereApp/Shared/Search/EmptyState.h"
#include "QuillmereApp/Shared/Search/FilterChips.h"
#include "QuillmereApp/Shared/Search/QueryField.h"
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"
#include "QuillmereApp/Shared/Search/ResultList.h"
#include "QuillmereApp/Shared/Search/ResultsColumn.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qxapp {

namespace {

// Shared by the shadows, the fill, the footer's clip and the outline, so that their corners
// coincide.
constexpr double cardRadius = 28;

// A footer hint that is also a button: the whole hint takes the click and runs the action.
QPushButton* hintButton(QAction* action, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    // A click on the footer must not pull the keyboard out of the field.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    auto* hint = new ShortcutHint(KeyActions::hint(action), action->text(), button);
    // Lets the mouse through to the button underneath; otherwise the hint, which covers it
    // entirely, would receive the clicks.
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(hint);
    // A push button computes its own size hint from its text and icon, not from a layout inside
    // it, so the size is taken from the hint.
    button->setFixedSize(hint->sizeHint());
    button->setAccessibleName(action->text());
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    return button;
}

// The "esc" key cap beside the field: a hint only.
class KeyCap final : public QWidget {
public:
    KeyCap(const QString& key, QWidget* parent) : QWidget(parent), key_(key) {
        // Must be the font that paintEvent draws with, because the fixed size is measured from it:
        // the text plus 7 pixels on each side and 2 above and below.
        const QFontMetrics metrics(Typography::qx(14));
        setFixedSize(metrics.horizontalAdvance(key_) + 14, metrics.height() + 4);
        Palette::repaintOnChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Palette::outline(), 1));
        // A 1-pixel pen is centred on its path. Inset by half a pixel, the line falls wholly
        // inside the widget; in a 40-pixel-wide cap it runs from 0.5 to 39.5.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setFont(Typography::qx(14));
        p.setPen(Palette::textSecondary());
        p.drawText(rect(), Qt::AlignCenter, key_);
    }

private:
    QString key_;
};

// The suggestions shown while the field is empty, in order.
QList<QPushButton*> suggestionButtons(QWidget* panel) {
    // Finds the buttons by the object name that rebuildExamples gives them. Children are listed in
    // creation order, which is also their order in the column, so an index here matches the
    // position on screen.
    return panel->findChildren<QPushButton*>(QStringLiteral("esempio"), Qt::FindDirectChildrenOnly);
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget->setPalette(p);
}

}  // namespace

// Shown only while there are no recent queries. The list lives as long as the program, so callers
// may keep the reference.
const QStringList& QuickSearchView::examples() {
    static const QStringList list{QStringLiteral("fattura google aprile 2023"), QStringLiteral("foto siena"),
                                  QStringLiteral("screenshot errore meta"), QStringLiteral("contratto affitto"),
                                  QStringLiteral("biglietto treno")};
    return list;
}

// The order matters: keys first, then the widgets that read them, then the signal connections, and
// last a first refresh by hand.
QuickSearchView::QuickSearchView(QuickSearchModel& model, AppModel& app, std::function<void()> close,
                                 std::function<void(const qx::FileRecord&)> preview, QWidget* parent)
    : QWidget(parent), model_(model), app_(app), close_(std::move(close)), preview_(std::move(preview)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The widget is larger than the card by the margin on every side, which leaves room for the
    // shadows painted outside the card.
    setFixedSize(cardWidth + 2 * margin, cardHeight + 2 * margin);
    setFocusPolicy(Qt::StrongFocus);
    installEventFilter(this);
    // Must run before buildField, buildFooter and numberWith, which use the actions created here.
    buildKeys();

    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(margin, margin, margin, margin);
    card->setSpacing(0);
    card->addWidget(buildField());

    chips_ = new QWidget(this);
    chipRow_ = new QHBoxLayout(chips_);
    chipRow_->setContentsMargins(20, 0, 20, 12);
    chipRow_->setSpacing(8);
    card->addWidget(chips_);
    card->addWidget(new Divider(Qt::Horizontal, this));

    auto* main = new QHBoxLayout();
    main->setSpacing(0);
    // The three pages are told apart by widget pointer, not by index, so their order in the stack
    // does not matter.
    states_ = new QStackedWidget(this);
    states_->setFixedWidth(resultsWidth);

    examplesPanel_ = new QWidget(states_);
    examplesColumn_ = new QVBoxLayout(examplesPanel_);
    examplesColumn_->setContentsMargins(14, 14, 14, 14);
    examplesColumn_->setSpacing(10);
    states_->addWidget(examplesPanel_);

    emptyState_ = buildEmptyState();
    states_->addWidget(emptyState_);

    auto* results = new ResultsColumn(model_, app_.settings(), ResultsColumn::Mode::panel, states_);
    results->numberWith(openNthKeys_);
    listState_ = results;
    column_ = results;
    bar_ = results->bar();
    list_ = results->list();
    states_->addWidget(listState_);

    main->addWidget(states_);
    main->addWidget(new Divider(Qt::Vertical, this));
    detail_ = new FileDetailPane(app_, this);
    main->addWidget(detail_, 1);
    card->addLayout(main, 1);
    card->addWidget(buildFooter());

    // The list reports only an id, so the file is looked up among the current hits; an id that is
    // no longer there does nothing. The return right after close_ matters: the callback may change
    // the hits this loop is walking.
    connect(list_, &ResultList::activated, this, [this](int64_t id) {
        for (const auto& hit : model_.hits()) {
            if (hit.id() != id) continue;
            app_.open(hit.file);
            close_();
            return;
        }
    });
    connect(list_, &ResultList::revealRequested, this, [this](int64_t id) {
        for (const auto& hit : model_.hits()) {
            if (hit.id() != id) continue;
            app_.reveal(hit.file);
            close_();
            return;
        }
    });
    connect(detail_, &FileDetailPane::opened, this, [this] { close_(); });

    // While the user types, the field already holds the model's text. Setting it again would throw
    // the cursor to the end, so only a change from elsewhere, such as a clicked suggestion, is
    // written back.
    connect(&model_, &QuickSearchModel::queryChanged, this, [this] {
        if (field_->text() != model_.query()) field_->setText(model_.query());
        refreshResults();
    });
    connect(&model_, &QuickSearchModel::filtersChanged, this, &QuickSearchView::rebuildChips);
    connect(&model_, &QuickSearchModel::removedChanged, this, &QuickSearchView::rebuildChips);
    // The detail pane follows too: with nothing selected it shows the first visible hit, which new
    // hits can replace without any change of selection.
    connect(&model_, &QuickSearchModel::hitsChanged, this, [this] {
        refreshResults();
        refreshDetail();
    });
    // The result area depends on this flag as well: an empty list counts as "nothing found" only
    // once the search has ended.
    connect(&model_, &QuickSearchModel::searchingChanged, this, [this] {
        spinner_->setVisible(model_.isSearching());
        refreshResults();
    });
    connect(&model_, &QuickSearchModel::selectionChanged, this, &QuickSearchView::refreshDetail);
    // Collapsing a section can change which hit is the first visible one, and so what the pane
    // shows, without a selection signal.
    connect(&model_, &QuickSearchModel::collapsedChanged, this, &QuickSearchView::refreshDetail);
    connect(&model_, &QuickSearchModel::recentQueriesChanged, this, &QuickSearchView::rebuildExamples);
    connect(&app_, &AppModel::totalFilesChanged, this, &QuickSearchView::rebuildExamples);
    // The suggestion buttons carry their colours inside style sheets, which a repaint alone would
    // not update, so they are built again.
    connect(&Palette::instance(), &Palette::schemeChanged, this, &QuickSearchView::rebuildExamples);
    connect(&app_, &AppModel::indexingChanged, this, &QuickSearchView::refreshIndexing);
    Palette::repaintOnChange(this);

    // The keyboard stays in the field, where the card's keys are read.
    for (QWidget* child : detail_->findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);

    // A model handed over with a query already in it shows that query (setting the field's text
    // does not count as an edit, so no search starts again).
    field_->setText(model_.query());
    // The signals report changes only, so the state the model and the app already have is drawn
    // once by hand.
    rebuildChips();
    rebuildExamples();
    refreshResults();
    refreshDetail();
    refreshIndexing();
}

QWidget* QuickSearchView::buildField() {
    auto* wrapper = new QWidget(this);
    auto* outer = new QVBoxLayout(wrapper);
    outer->setContentsMargins(16, 16, 16, 10);
    auto* glass = new GlassFrame(GlassFrame::Shape::capsule, true, 16, wrapper);
    auto* row = new QHBoxLayout(glass);
    row->setContentsMargins(18, 11, 18, 11);
    row->setSpacing(12);
    row->addWidget(new SymbolLabel(QStringLiteral("magnifyingglass"), 18, Palette::Role::textSecondary, 1, glass));
    field_ = new QueryField(Typography::qx(23), glass);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The filter sees key presses before the line edit does; the card's shortcuts depend on it
    // while the field has the focus.
    field_->installEventFilter(this);
    // textEdited fires for the user's edits but not for setText, so text written back from the
    // model does not return to it as a new query.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQuery(text); });
    row->addWidget(field_, 1);
    spinner_ = new Spinner(16, glass);
    spinner_->setVisible(false);
    row->addWidget(spinner_);
    // The cap shows the close action's own key, so the label follows the action if its key
    // changes.
    row->addWidget(new KeyCap(KeyActions::hint(closeKey_).toLower(), glass));
    outer->addWidget(glass);
    return wrapper;
}

QWidget* QuickSearchView::buildEmptyState() {
    return new EmptyState(QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("Nessun file trovato"),
                          QStringLiteral("Prova con meno parole, o togli un filtro."), states_);
}

QWidget* QuickSearchView::buildFooter() {
    auto* footer = new QWidget(this);
    // Kept because paintEvent fills the area behind the footer from this widget's geometry.
    footer_ = footer;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 10, 18, 10);
    row->setSpacing(18);
    for (QAction* key : {openKey_, revealKey_, previewKey_, copyKey_}) row->addWidget(hintButton(key, footer));
    row->addStretch(1);

    indexing_ = new QLabel(footer);
    indexing_->setFont(Typography::footnote());
    row->addWidget(indexing_);

    auto* local = new QWidget(footer);
    auto* localRow = new QHBoxLayout(local);
    localRow->setContentsMargins(0, 0, 0, 0);
    localRow->setSpacing(5);
    localRow->addWidget(new SymbolLabel(QStringLiteral("lock.fill"), 12, Palette::Role::textSecondary, 1, local));
    auto* localText = new TextLabel(QStringLiteral("Su questo computer"), Typography::footnote(),
                                    Palette::Role::textSecondary, local);
    localText->setMaxLines(1);
    // Measured on the full text with 2 pixels to spare, so a long indexing notice in the same row
    // cannot squeeze this line.
    localText->setMinimumWidth(QFontMetrics(Typography::footnote()).horizontalAdvance(localText->fullText()) + 2);
    localRow->addWidget(localText);
    local->setToolTip(QStringLiteral("La ricerca avviene sul tuo computer: nessun file va su internet."));
    row->addWidget(local);
    return footer;
}

void QuickSearchView::focusField() {
    field_->setFocus(Qt::OtherFocusReason);
}

// Answers from the page actually on screen rather than from the model.
QString QuickSearchView::resultState() const {
    if (states_->currentWidget() == examplesPanel_) return QStringLiteral("esempi");
    if (states_->currentWidget() == emptyState_) return QStringLiteral("vuoto");
    return QStringLiteral("risultati");
}

QString QuickSearchView::indexingNotice() const {
    // isVisible is true only when the parents are shown too, so a card not yet on screen reports
    // no notice.
    return indexing_->isVisible() ? indexing_->text() : QString();
}

void QuickSearchView::rebuildChips() {
    // Must be read before setVisible changes it. Only the step from hidden to shown is animated; a
    // row already open just gets its new pills.
    const bool appearing = chips_->isHidden() && !model_.filters().empty();
    chips_->setVisible(!model_.filters().empty());
    // The pills take no focus: the keys belong to the field.
    FilterChips::fill(chipRow_, model_, chips_, Qt::NoFocus);
    // The row slides open with the quick ease-out (at once when motion is reduced).
    if (appearing) {
        // The new pills are not shown yet, so the layout's own hint leaves them out.
        int tallest = 0;
        // Layout items that are not widgets, such as stretches, return null here and are skipped.
        for (int i = 0; i < chipRow_->count(); ++i) {
            if (QWidget* w = chipRow_->itemAt(i)->widget()) tallest = std::max(tallest, w->sizeHint().height());
        }
        const QMargins margins = chipRow_->contentsMargins();
        // With the margins set in the constructor, 0 above and 12 below, a tallest pill of 28
        // gives a row of 40.
        const int height = tallest + margins.top() + margins.bottom();
        // The animation raises the maximum height from 0, so the layout opens the row step by step
        // instead of all at once.
        chips_->setMaximumHeight(0);
        Motion::animate(chips_, "maximumHeight", height, Motion::quick());
    }
}

// Rebuilds the whole panel from scratch. Recent queries, when there are any, replace the fixed
// examples rather than join them.
void QuickSearchView::rebuildExamples() {
    clearLayout(examplesColumn_);
    const bool recent = !model_.recentQueries().isEmpty();
    auto* heading = new TextLabel(recent ? QStringLiteral("Ricerche recenti") : QStringLiteral("Prova a scrivere"),
                                  Typography::footnoteSemibold(), Palette::Role::textSecondary, examplesPanel_);
    heading->setContentsMargins(10, 6, 10, 6);
    heading->setAccessibleDescription(QStringLiteral("intestazione"));
    examplesColumn_->addWidget(heading);
    for (const QString& text : recent ? model_.recentQueries() : examples()) {
        auto* button = new QPushButton(examplesPanel_);
        // Reachable from the field with ↓ or Tab, opened with Invio (see the suggestion keys).
        button->setFocusPolicy(Qt::StrongFocus);
        // Sends the button's key presses through the card's filter, where the arrows and Invio are
        // handled.
        button->installEventFilter(this);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(text);
        // The name that suggestionButtons searches for; without it the keyboard would not find
        // this button.
        button->setObjectName(QStringLiteral("esempio"));
        button->setProperty("query", text);
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(10);
        row->addWidget(
            new SymbolLabel(QStringLiteral("sparkle.magnifyingglass"), 16, Palette::Role::accent, 1, button));
        auto* label = new TextLabel(text, Typography::body(), Palette::Role::text, button);
        label->setMaxLines(1);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label);
        // Taken once the icon and the label are in the row, because the button's own size hint
        // would ignore them.
        const QSize size = row->sizeHint();
        button->setFixedSize(size);
        const QColor fill = Palette::surfaceAlt();
        // The border is always there, in the fill's colour until the button has the focus, so
        // focusing does not shift the content. Half the height as radius makes a capsule: 18 for a
        // height of 36. The first arg fills %1, the second call fills %2 and %3 together.
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: 2px solid %2; border-radius: %1px; background: %2; }"
                           "QPushButton:focus { border-color: %3; }")
                .arg(size.height() / 2)
                .arg(fill.name(), Palette::accent().name()));
        // The text is captured by value, since the list it comes from can change while the button
        // lives. The focus returns to the field because the query change takes this panel off the
        // screen.
        connect(button, &QPushButton::clicked, this, [this, text] {
            model_.setQuery(text);
            field_->setFocus();
        });
        examplesColumn_->addWidget(button, 0, Qt::AlignLeft);
    }
    // Pushes the file count to the bottom of the panel.
    examplesColumn_->addStretch(1);
    auto* known = new TextLabel(QStringLiteral("%1 file conosciuti").arg(app_.totalFiles()), Typography::footnote(),
                                Palette::Role::textTertiary, examplesPanel_);
    known->setContentsMargins(10, 0, 10, 0);
    examplesColumn_->addWidget(known);
}

// An empty query wins over everything else and shows the suggestions. With text but no hits, the
// list page stays up while a search runs, so "Nessun file trovato" does not flash between two
// searches.
void QuickSearchView::refreshResults() {
    QWidget* state = listState_;
    if (model_.query().isEmpty())
        state = examplesPanel_;
    else if (model_.hits().empty() && !model_.isSearching())
        state = emptyState_;
    states_->setCurrentWidget(state);
}

void QuickSearchView::refreshDetail() {
    const auto selected = model_.selected();
    // With no visible hit the pane is given no file, so it does not keep showing an earlier one.
    detail_->setFile(selected ? std::optional(selected->file) : std::nullopt);
}

void QuickSearchView::refreshIndexing() {
    const auto& progress = app_.indexing();
    indexing_->setVisible(progress.has_value());
    // The progress is optional, so everything below may read it only after this check.
    if (!progress) return;
    indexing_->setText(
        QStringLiteral("Sto ancora leggendo %1 file: qualche risultato può mancare").arg(progress->remaining()));
    setTextColor(indexing_, Palette::family(qx::FileCategory::screenshots).onContainer);
}

// --- actions ---

void QuickSearchView::openSelected(bool reveal) {
    // A copy of the hit, so it stays valid whatever remember and close_ do to the model. With no
    // hit the card stays open.
    const auto hit = model_.selected();
    if (!hit) return;
    // Runs before close_, while the model still holds the text to remember.
    model_.remember();
    if (reveal)
        app_.reveal(hit->file);
    else
        app_.open(hit->file);
    close_();
}

// Counts from 1 over the visible hits, so collapsed sections are skipped. With 3 of them, Ctrl+3
// opens the one at index 2 and Ctrl+4 does nothing.
void QuickSearchView::openNumbered(int n) {
    const auto visible = model_.visibleHits();
    if (n < 1 || int(visible.size()) < n) return;
    model_.remember();
    app_.open(visible[size_t(n - 1)].file);
    close_();
}

void QuickSearchView::previewSelected() {
    // The callback may be empty, and calling an empty std::function throws, hence the second test.
    // The card stays open behind the preview.
    if (const auto hit = model_.selected(); hit && preview_) preview_(hit->file);
}

void QuickSearchView::copySelected() {
    const auto hit = model_.selected();
    if (!hit) return;
    // Unlike opening, copying does not add the text to the recent queries.
    app_.copyFile(hit->file);
    close_();
}

void QuickSearchView::jumpToSection(const QString& title) {
    column_->jumpToSection(title);
}

// --- keys ---

// Every key is taken with exactly its modifiers: Maiusc+↓ and the like stay with the field.
void QuickSearchView::buildKeys() {
    using M = KeyActions::Modifiers;
    keys_ = new KeyActions(this);
    keys_->add({Qt::Key_Down}, QStringLiteral("Risultato seguente"), M::exact, [this] { model_.moveSelection(+1); });
    keys_->add({Qt::Key_Up}, QStringLiteral("Risultato precedente"), M::exact, [this] { model_.moveSelection(-1); });
    closeKey_ = keys_->add({Qt::Key_Escape}, QStringLiteral("Chiudi"), M::exact, [this] { close_(); });
    // Qt has separate codes for the main Return key and the keypad's Enter, so both are listed.
    openKey_ =
        keys_->add({Qt::Key_Return, Qt::Key_Enter}, QStringLiteral("Apri"), M::exact, [this] { openSelected(false); });
    revealKey_ = keys_->add({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
                            QStringLiteral("Mostra nella cartella"), M::exact, [this] { openSelected(true); });
    previewKey_ = keys_->add({QKeySequence(Qt::CTRL | Qt::Key_Y)}, QStringLiteral("Anteprima"), M::exact,
                             [this] { previewSelected(); });
    copyKey_ = keys_->add({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)}, QStringLiteral("Copia il file"), M::exact,
                          [this] { copySelected(); });
    // The digit key codes are consecutive, so n = 3 gives Ctrl+3. The action for n lands at index
    // n - 1 of the list handed to the results column.
    for (int n = 1; n <= 9; ++n) {
        openNthKeys_ << keys_->add({QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + n))},
                                   QStringLiteral("Apri il risultato %1").arg(n), M::exact,
                                   [this, n] { openNumbered(n); });
    }

    // The suggestions shown while the field is empty, which stands before the first of them.
    suggestionKeys_ = new KeyActions(this);
    // Relies on suggestionAt_, which suggestionKey sets just before triggering. From the field it
    // is -1, so this focuses suggestion 0; past the last one there is no button and the focus
    // stays.
    nextSuggestionKey_ =
        suggestionKeys_->add({Qt::Key_Down}, QStringLiteral("Suggerimento seguente"), M::exact, [this] {
            if (QPushButton* next = suggestion(suggestionAt_ + 1)) next->setFocus(Qt::TabFocusReason);
        });
    suggestionKeys_->add({Qt::Key_Up}, QStringLiteral("Suggerimento precedente"), M::exact, [this] {
        if (suggestionAt_ == 0)
            field_->setFocus(Qt::BacktabFocusReason);
        else if (QPushButton* previous = suggestion(suggestionAt_ - 1))
            previous->setFocus(Qt::BacktabFocusReason);
    });
    // Clicks the button from code, so the keyboard and the mouse take the same path.
    useSuggestionKey_ = suggestionKeys_->add({Qt::Key_Return, Qt::Key_Enter}, QStringLiteral("Cerca il suggerimento"),
                                             M::exact, [this] {
                                                 if (QPushButton* chosen = suggestion(suggestionAt_)) chosen->click();
                                             });
}

// Returns true for any key that belongs to the card, even a swallowed repeat, so the caller stops
// there and the field does not act on it as well.
bool QuickSearchView::handleKey(QKeyEvent* event) {
    QAction* action = keys_->find(event);
    if (!action) return false;
    // A held Return opens once; its repeats are swallowed.
    if (!(event->isAutoRepeat() && (action == openKey_ || action == revealKey_))) action->trigger();
    return true;
}

bool QuickSearchView::suggestionKey(QObject* watched, QKeyEvent* event) {
    // Once there is text, the suggestions are off screen and the arrows belong to the results.
    if (!model_.query().isEmpty()) return false;
    const QList<QPushButton*> buttons = suggestionButtons(examplesPanel_);
    if (buttons.isEmpty()) return false;
    // -1 stands for the field, one step before the first suggestion. The card itself is not a
    // button and gets -1 too; the next line turns it away, and its keys go on to handleKey.
    suggestionAt_ = watched == field_ ? -1 : int(buttons.indexOf(qobject_cast<QPushButton*>(watched)));
    if (watched != field_ && suggestionAt_ < 0) return false;
    QAction* action = suggestionKeys_->find(event);
    // From the empty field only ↓ goes down into the suggestions (Tab does by the focus chain).
    if (!action || (watched == field_ && action != nextSuggestionKey_)) return false;
    // A held Invio searches once; its repeats are swallowed.
    if (!(event->isAutoRepeat() && action == useSuggestionKey_)) action->trigger();
    return true;
}

QPushButton* QuickSearchView::suggestion(int at) const {
    const QList<QPushButton*> buttons = suggestionButtons(examplesPanel_);
    // Covers both ends, so callers may ask for the position before the first or after the last and
    // get null.
    return at >= 0 && at < buttons.size() ? buttons[at] : nullptr;
}

bool QuickSearchView::eventFilter(QObject* watched, QEvent* event) {
    // The suggestions must come first: ↓, ↑ and Invio are in both key sets, and handleKey would
    // use them on the results. Keys they do not take, such as Esc, fall through to the card.
    if (event->type() == QEvent::KeyPress && suggestionKey(watched, static_cast<QKeyEvent*>(event))) return true;
    // The line edit would take some of these keys (Ctrl+Y, Ctrl+Shift+C) for itself.
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event))) return true;
    return QWidget::eventFilter(watched, event);
}

void QuickSearchView::keyPressEvent(QKeyEvent* event) {
    // A key the card does not know goes to the base class, which lets it travel on to the parent.
    if (!handleKey(event)) QWidget::keyPressEvent(event);
}

void QuickSearchView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(margin, margin, cardWidth, cardHeight);
    // Two soft shadows: a tight one just below and a wide one further down.
    for (int i = 0; i < 14; ++i) {
        // Each pass is larger and fainter than the one before, and all are shifted 10 pixels down.
        // The first grows 1 pixel a side at alpha 4 (56.1 / 14, cut to a whole number); at i = 10
        // it is 11 pixels at alpha 1. The overlaps add up, so the shade is darkest near the card.
        const double spread = 2 + i * 2.0;
        QColor shade(0, 0, 0, int(0.22 * 255 / 14 * (1.0 - i / 14.0)));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(card.adjusted(-spread / 2, -spread / 2 + 10, spread / 2, spread / 2 + 10),
                          cardRadius + spread / 2, cardRadius + spread / 2);
    }
    QPainterPath shape;
    shape.addRoundedRect(card, cardRadius, cardRadius);
    // Painted after the shadows, so that it covers the part of them lying under the card.
    p.fillPath(shape, Palette::surface());
    // The footer's fill follows the card's rounded bottom corners.
    p.save();
    // The footer is a plain rectangle and would spill over the round corners without this clip.
    // Its geometry is relative to this widget, the same coordinates the painter uses.
    p.setClipPath(shape);
    p.fillRect(footer_->geometry(), Palette::fill());
    p.restore();
    // Drawn last and outside the clip, so the footer's fill does not cover the line and its full
    // width shows.
    p.setPen(QPen(Palette::outline(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

}  // namespace qxapp
