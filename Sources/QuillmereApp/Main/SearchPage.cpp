/*
 * Joins a query field, a results column and a detail pane around one QuickSearchModel, which holds
 * the state they share. Typed text goes into the model, and its signals come back to switch
 * between prompt and results, refill the filter chips and show the selected file. The list's
 * signals are handled here, because opening, revealing and menus need the file record while the
 * list gives only an id. Each id is looked up in the model's current hits through file().
 */
#include "QuillmereApp/Main/SearchPage.h"
#include "QuillmereApp/Shared/Fmt.h"

#include "QuillmereApp/Design/Controls/Divider.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/FileDetailPane.h"
#include "QuillmereApp/Shared/FileMenu.h"
#include "QuillmereApp/Shared/Search/EmptyState.h"
#include "QuillmereApp/Shared/Search/FilterChips.h"
#include "QuillmereApp/Shared/Search/QueryField.h"
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"
#include "QuillmereApp/Shared/Search/ResultList.h"
#include "QuillmereApp/Shared/Search/ResultsColumn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qxapp {

namespace {

// The query field's capsule in the neutral fill.
class Capsule final : public QWidget {
public:
    // A scheme change alone does not repaint a plain widget, so the capsule asks for it; the fill
    // colour is read anew at each paint.
    explicit Capsule(QWidget* parent) : QWidget(parent) { Palette::repaintOnChange(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A corner radius of half the height makes the ends full semicircles: a capsule 44 high
        // gets a radius of 22.
        shape.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(shape, Palette::fill());
    }
};

}  // namespace

// The model is made in the initialiser list because the results column and the chips take a
// reference to it while the page is being built.
SearchPage::SearchPage(AppModel& app, QWidget* parent)
    : QWidget(parent), app_(app), model_(std::make_unique<QuickSearchModel>(app)) {
    Palette::repaintOnChange(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* fieldHolder = new QWidget(this);
    auto* fieldOuter = new QVBoxLayout(fieldHolder);
    fieldOuter->setContentsMargins(24, 20, 24, 10);
    auto* capsule = new Capsule(fieldHolder);
    auto* fieldRow = new QHBoxLayout(capsule);
    fieldRow->setContentsMargins(18, 11, 18, 11);
    fieldRow->setSpacing(12);
    auto* lens = new QLabel(capsule);
    fieldRow->addWidget(lens);
    field_ = new QueryField(Typography::title3(), capsule);
    fieldRow->addWidget(field_, 1);
    fieldOuter->addWidget(capsule);
    column->addWidget(fieldHolder);
    // The pixmap holds the colour it was drawn with, so the lens is drawn again on each scheme
    // change, not merely repainted.
    auto paintLens = [lens] {
        lens->setPixmap(Symbols::pixmap(QStringLiteral("magnifyingglass"), 18, Palette::textSecondary()));
    };
    paintLens();
    connect(&Palette::instance(), &Palette::schemeChanged, this, paintLens);

    chips_ = new QWidget(this);
    chipRow_ = new QHBoxLayout(chips_);
    chipRow_->setContentsMargins(24, 0, 24, 10);
    chipRow_->setSpacing(8);
    column->addWidget(chips_);
    column->addWidget(new Divider(Qt::Horizontal, this));

    content_ = new QStackedWidget(this);
    prompt_ = new EmptyState(QStringLiteral("text.magnifyingglass"), QStringLiteral("Scrivi come parli"),
                             QStringLiteral("«la fattura Google di aprile», «le foto di Siena», "
                                            "«lo screenshot dell'errore di Meta»"),
                             content_);
    content_->addWidget(prompt_);
    split_ = new QWidget(content_);
    auto* splitRow = new QHBoxLayout(split_);
    splitRow->setContentsMargins(0, 0, 0, 0);
    splitRow->setSpacing(0);
    auto* results = new ResultsColumn(*model_, app_.settings(), ResultsColumn::Mode::page, split_);
    column_ = results;
    // With the detail pane fixed at 340, this minimum of 380 makes the split at least 720 pixels
    // wide, plus the divider. Extra width goes to the results, the only part with a stretch.
    results->setMinimumWidth(minimumResultsWidth);
    bar_ = results->bar();
    list_ = results->list();
    splitRow->addWidget(results, 1);
    splitRow->addWidget(new Divider(Qt::Vertical, split_));
    detail_ = new FileDetailPane(app_, split_);
    detail_->setFixedWidth(detailWidth);
    splitRow->addWidget(detail_);
    content_->addWidget(split_);
    column->addWidget(content_, 1);

    // textEdited fires for the user's typing but not for setText(), so writing the model's query
    // back into the field below cannot start a loop.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setQuery(text); });
    connect(model_.get(), &QuickSearchModel::queryChanged, this, [this] {
        // Setting the same text again would move the cursor to the end while the user is typing in
        // the middle, so the field is written only when it differs.
        if (field_->text() != model_->query()) field_->setText(model_->query());
        refreshContent();
    });
    connect(model_.get(), &QuickSearchModel::filtersChanged, this, &SearchPage::rebuildChips);
    connect(model_.get(), &QuickSearchModel::removedChanged, this, &SearchPage::rebuildChips);
    // Reads the selection anew instead of trusting the signal that called it. New hits and
    // collapsed sections are followed as well as the selection, since either can change what
    // selected() returns; with no selection the pane is cleared.
    auto showSelected = [this] {
        const auto selected = model_->selected();
        detail_->setFile(selected ? std::optional(selected->file) : std::nullopt);
    };
    connect(model_.get(), &QuickSearchModel::hitsChanged, this, showSelected);
    connect(model_.get(), &QuickSearchModel::selectionChanged, this, showSelected);
    connect(model_.get(), &QuickSearchModel::collapsedChanged, this, showSelected);
    connect(list_, &ResultList::activated, this, [this](int64_t id) {
        // An id that is no longer among the hits finds no file, and the request is dropped.
        if (auto f = file({id})) app_.open(*f);
    });
    connect(list_, &ResultList::revealRequested, this, [this](int64_t id) {
        if (auto f = file({id})) app_.reveal(*f);
    });
    connect(list_, &ResultList::contextMenuRequested, this,
            [this](int64_t id, const QPoint& at) { FileMenu::popUp(contextMenu({id}, this), at); });

    // No model signal has reached the page yet, so the first chips and the first view are set by
    // hand.
    rebuildChips();
    refreshContent();
}

// Defined here, where QuickSearchModel is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
SearchPage::~SearchPage() = default;

bool SearchPage::showsPrompt() const {
    return content_->currentWidget() == prompt_;
}

void SearchPage::refreshContent() {
    content_->setCurrentWidget(model_->query().isEmpty() ? prompt_ : split_);
}

void SearchPage::rebuildChips() {
    FilterChips::fill(chipRow_, *model_, chips_, Qt::TabFocus);
}

// A set is ordered, so only the smallest id counts: {3, 7} looks for 3 and returns nothing when 3
// is not a hit, even if 7 is.
std::optional<qx::FileRecord> SearchPage::file(const std::set<int64_t>& ids) const {
    if (ids.empty()) return std::nullopt;
    const int64_t wanted = *ids.begin();
    for (const auto& hit : model_->hits()) {
        if (hit.id() == wanted) return hit.file;
    }
    return std::nullopt;
}

QMenu* SearchPage::contextMenu(const std::set<int64_t>& ids, QWidget* parent) {
    const auto found = file(ids);
    // Callers get a menu in every case and need no null check; without a matching file it simply
    // has no actions.
    if (!found) return new QMenu(parent);
    const qx::FileRecord record = *found;
    QMenu* menu = FileMenu::make(app_, record, parent);
    // The actions capture the record by value, because the hits may have been replaced by the time
    // one is chosen. The page is their context object, so they do nothing once it is gone.
    menu->addAction(QStringLiteral("Copia il file"), this, [this, record] { app_.copyFile(record); });
    if (!app_.projects().empty()) {
        QMenu* projects = menu->addMenu(QStringLiteral("Aggiungi al progetto"));
        for (const auto& project : app_.projects()) {
            // A project without a library id cannot be the target of addToProject(), so it is not
            // offered.
            if (!project.id) continue;
            const int64_t projectID = *project.id;
            projects->addAction(Fmt::name(project.name), this,
                                [this, record, projectID] { app_.addToProject(record, projectID); });
        }
    }
    return menu;
}

void SearchPage::jumpToSection(const QString& title) {
    column_->jumpToSection(title);
}

// Fills the whole page with the surface colour, which the children that paint no background of
// their own let through.
void SearchPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::surface());
}

}  // namespace qxapp
