/*
 * Joins the search model to the list in a loop: clicks change only the QuickSearchModel, and its
 * signals bring the change back to the rows. New hits, collapsed sections and settings go through
 * reload, which builds every section again; a moved selection goes through follow, which leaves
 * the rows as they are. The two differ in scrolling: reload sets the selection silently, follow
 * lets selectionMoved out.
 */
#include "QuillmereApp/Shared/Search/ResultsColumn.h"

#include "QuillmereApp/Model/AppSettings.h"
#include "QuillmereApp/Shared/KeyActions.h"
#include "QuillmereApp/Shared/Search/CategoryBar.h"
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

#include <QVBoxLayout>

namespace qxapp {

// The list is built on *rows_, so rows_ has to stay declared before list_ in the class.
ResultsColumn::ResultsColumn(QuickSearchModel& model, AppSettings& settings, Mode mode, QWidget* parent)
    : QWidget(parent),
      model_(model),
      settings_(settings),
      mode_(mode),
      rows_(new ResultListModel(this)),
      bar_(new CategoryBar(model, this)),
      list_(new ResultList(*rows_, mode == Mode::panel ? ResultList::Keys::owner : ResultList::Keys::own, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar_);
    column->addWidget(list_, 1);

    connect(bar_, &CategoryBar::jump, this, &ResultsColumn::jumpToSection);
    connect(list_, &ResultList::sectionToggled, this, [this](const QString& title) { model_.toggleSection(title); });
    connect(list_, &ResultList::selectRequested, this, [this](int64_t id) { model_.setSelection(id); });
    connect(&model_, &QuickSearchModel::hitsChanged, this, &ResultsColumn::reload);
    connect(&model_, &QuickSearchModel::collapsedChanged, this, &ResultsColumn::reload);
    connect(&model_, &QuickSearchModel::selectionChanged, this, &ResultsColumn::follow);
    connect(&settings_, &AppSettings::settingChanged, this, &ResultsColumn::reload);
    reload();
}

void ResultsColumn::reload() {
    std::vector<ResultListModel::Section> sections;
    for (auto& section : model_.sections()) {
        const bool collapsed = model_.collapsed().count(section.title) > 0;
        sections.push_back({section.title, section.symbol, std::move(section.hits), collapsed});
    }
    ResultListModel::Options options;
    options.root = settings_.organizedRoot();
    options.terms = model_.terms();
    options.numberHints = numberHints_;
    rows_->setSections(sections, options);
    // The first visible row is drawn selected before the user selects anything; that first
    // value scrolls nothing.
    const auto selected = model_.selected();
    // Blocked only after setSections, whose signals the view needs to learn of new rows. The
    // blocker also holds back the dataChanged of the selection, so the viewport is repainted by
    // hand below.
    const QSignalBlocker quiet(rows_);
    rows_->setSelection(selected ? std::optional(selected->id()) : std::nullopt);
    list_->viewport()->update();
}

void ResultsColumn::numberWith(const QList<QAction*>& keys) {
    // The hints are kept in a member because every later reload hands them to the rows again.
    numberHints_.clear();
    for (const QAction* key : keys) numberHints_ << KeyActions::hint(key);
    reload();
}

void ResultsColumn::follow() {
    const auto selected = model_.selected();
    const std::optional<int64_t> id = selected ? std::optional(selected->id()) : std::nullopt;
    // Stops when the rows already show this hit, for instance after a reload has set it.
    if (id == rows_->selection()) return;
    // Repainting the two rows is the model's dataChanged; the scroll follows selectionMoved.
    rows_->setSelection(id);
}

void ResultsColumn::jumpToSection(const QString& title) {
    std::set<QString> collapsed = model_.collapsed();
    // Opened before anything is selected: a collapsed section has no hit rows, so there would be
    // nothing to scroll to.
    collapsed.erase(title);
    model_.setCollapsed(std::move(collapsed));
    for (const auto& section : model_.sections()) {
        // An unknown or empty section leaves selection and scroll position alone.
        if (section.title != title || section.hits.empty()) continue;
        const int64_t id = section.hits.front().id();
        model_.setSelection(id);
        list_->scrollToTop(id);
        return;
    }
}

}  // namespace qxapp
