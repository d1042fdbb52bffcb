/*
 * Holds the state of the quick search and turns typing into results. A change of text or filters
 * goes through schedule(), which waits for a pause and then calls run(); the search service
 * answers first with local hits and then with the merged list, and both pass through setHits() and
 * a repair of the selection. Each new request raises generation_, and callbacks carrying an older
 * number are ignored. Signals go out only on a real change, which spares listeners needless
 * rebuilds.
 */
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

#include "QuillmereApp/Model/AppSettings.h"

#include "QXCore/Slug.h"

#include <QPointer>

#include <algorithm>

namespace qxapp {

namespace {

// A list of strings from the settings; absent or of another type reads as empty.
QStringList storedList(const char* key) {
    return settingsValue::toStringList(AppSettings::storedValue(key)).value_or(QStringList{});
}

}  // namespace

QuickSearchModel::QuickSearchModel(AppModel& app, QObject* parent) : QObject(parent), app_(app), clock_(app.clock()) {
    // Technical files are hidden until the user has chosen otherwise.
    hideTechnical_ = settingsValue::toBool(AppSettings::storedValue(hideTechnicalKey), true);
    for (const QString& title : storedList(collapsedSectionsKey)) collapsed_.insert(title);
    recentQueries_ = storedList(recentQueriesKey);
    // Answers given before the search cache was loaded came from the library alone: ask again.
    // At once, not after the typing pause: nobody is typing.
    connect(&app_.searchService(), &SearchService::cacheLoaded, this, [this] {
        const QString text = trimmed(query_);
        if (text.isEmpty()) return;
        // Drops any answer still on its way and, with the cancel below, any waiting search, so
        // that only the run started here counts.
        ++generation_;
        if (wait_) wait_->cancel();
        run(generation_, text.toStdString(), removed_);
    });
}

QuickSearchModel::~QuickSearchModel() {
    if (wait_) wait_->cancel();
}

// Strips spaces and tabs only; line breaks stay. For two spaces, "a b" and a tab, start is 2 and
// end is 5, which leaves "a b". Text of blanks alone gives an empty string.
QString QuickSearchModel::trimmed(const QString& text) {
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

// --- the text and the filters ---

void QuickSearchModel::setQuery(const QString& text) {
    if (text == query_) return;
    query_ = text;
    emit queryChanged();
    // Removed filters belong to the old text. They are cleared directly, not through setRemoved(),
    // so that only one search is scheduled, and before schedule() copies them.
    if (!removed_.empty()) {
        removed_.clear();
        emit removedChanged();
    }
    schedule();
}

void QuickSearchModel::setRemoved(std::set<std::string> labels) {
    // Compared before the move empties labels.
    const bool changed = labels != removed_;
    removed_ = std::move(labels);
    if (changed) emit removedChanged();
    schedule();
}

void QuickSearchModel::toggle(const qx::QueryFilter& filter) {
    std::set<std::string> labels = removed_;
    // erase() returns 0 when the label was not there, and only then is it added: with {a, b},
    // toggling a gives {b}, and toggling it again gives {a, b}.
    if (!labels.erase(filter.label)) labels.insert(filter.label);
    setRemoved(std::move(labels));
}

// --- the search ---

void QuickSearchModel::schedule() {
    // Raised even when the text is empty, so an answer to the previous text cannot fill the lists
    // again after they are cleared.
    ++generation_;
    if (wait_) wait_->cancel();
    const QString text = trimmed(query_);
    // Nothing to search for: the lists empty at once, without the typing pause.
    if (text.isEmpty()) {
        clearLists();
        setSearching(false);
        return;
    }
    // Text and filters are copied now, so the delayed run searches for the state that was current
    // when it was scheduled.
    const uint64_t generation = generation_;
    std::string words = text.toStdString();
    std::set<std::string> removed = removed_;
    wait_ = clock_->schedule(debounce, this, [this, generation, words, removed] { run(generation, words, removed); });
}

void QuickSearchModel::run(uint64_t generation, std::string text, std::set<std::string> removed) {
    if (generation != generation_) return;
    // Stays on through the local answer and goes off with the merged one.
    setSearching(true);
    QPointer<QuickSearchModel> self(this);
    app_.searchService().search(
        text, removed,
        [self, generation](const SearchService::LocalResult& local) {
            // The return value tells the service whether this answer was still wanted.
            if (!self || generation != self->generation_) return false;
            self->setFilters(local.parsed.filters);
            self->setHits(local.hits);
            self->repairSelection(false);
            return true;
        },
        [self, generation](std::vector<qx::SearchHit> merged) {
            if (!self || generation != self->generation_) return;
            // Must be worked out before setHits() replaces the list. With hits 7, 9 and 7
            // selected, a merged list 4, 7, 9 moves the selection to 4; had the user gone down to
            // 9, it would stay on 9.
            const bool onTop = self->selection_ == self->firstVisibleID();
            self->setHits(std::move(merged));
            self->repairSelection(onTop);
            self->setSearching(false);
        });
}

// Filters, groups into sections and flattens again, so hits_ runs in the order in which the
// sections show it. The hits are copied, not moved, because the full list is kept in allHits_.
void QuickSearchModel::setHits(std::vector<qx::SearchHit> hits) {
    std::vector<qx::SearchHit> shown;
    shown.reserve(hits.size());
    for (const auto& hit : hits) {
        if (!hideTechnical_ || !isTechnical(hit.file)) shown.push_back(hit);
    }
    std::vector<qx::SearchHit> ordered;
    ordered.reserve(shown.size());
    for (auto& section : group(shown)) {
        for (auto& hit : section.hits) ordered.push_back(std::move(hit));
    }
    // Stored before the early return: the unfiltered list can change while the shown one does not,
    // and setHideTechnical() builds from it.
    allHits_ = std::move(hits);
    if (ordered == hits_) return;
    hits_ = std::move(ordered);
    emit hitsChanged();
}

void QuickSearchModel::setFilters(std::vector<qx::QueryFilter> filters) {
    if (filters == filters_) return;
    filters_ = std::move(filters);
    emit filtersChanged();
}

void QuickSearchModel::setSearching(bool searching) {
    if (searching == searching_) return;
    searching_ = searching;
    emit searchingChanged();
}

// Leaves the selection and the searching flag to the caller.
void QuickSearchModel::clearLists() {
    allHits_.clear();
    if (!hits_.empty()) {
        hits_.clear();
        emit hitsChanged();
    }
    setFilters({});
}

// --- selection ---

std::vector<qx::SearchHit> QuickSearchModel::visibleHits() const {
    // Goes by the sections, leaving out collapsed ones, so that moving the selection steps through
    // what is on screen.
    std::vector<qx::SearchHit> out;
    for (const auto& section : sections()) {
        if (collapsed_.count(section.title)) continue;
        out.insert(out.end(), section.hits.begin(), section.hits.end());
    }
    return out;
}

// Looks through all hits, collapsed sections included, and falls back to the first visible one
// when the selected id is missing or no longer in the list. It does not change selection_, so the
// fallback emits no signal.
std::optional<qx::SearchHit> QuickSearchModel::selected() const {
    if (selection_) {
        for (const auto& hit : hits_) {
            if (hit.id() == *selection_) return hit;
        }
    }
    const auto visible = visibleHits();
    if (visible.empty()) return std::nullopt;
    return visible.front();
}

// Takes the id as given, without checking that it is in the list; repairSelection() sees to that
// after new hits.
void QuickSearchModel::setSelection(std::optional<int64_t> id) {
    if (id == selection_) return;
    selection_ = id;
    emit selectionChanged();
}

// A selection on a visible hit stays; otherwise the first visible hit (or none) is selected.
// With `followTop`, a selection that sat on the old first hit moves to the new one, so a
// selection the user never moved keeps to the top of the list.
void QuickSearchModel::repairSelection(bool followTop) {
    if (followTop || !selectionVisible()) setSelection(firstVisibleID());
}

std::optional<int64_t> QuickSearchModel::firstVisibleID() const {
    const auto visible = visibleHits();
    if (visible.empty()) return std::nullopt;
    return visible.front().id();
}

bool QuickSearchModel::selectionVisible() const {
    if (!selection_) return false;
    const auto visible = visibleHits();
    return std::any_of(visible.begin(), visible.end(),
                       [this](const qx::SearchHit& hit) { return hit.id() == *selection_; });
}

void QuickSearchModel::moveSelection(int delta) {
    const auto visible = visibleHits();
    if (visible.empty()) return;
    // A missing or hidden selection counts as the first hit, in line with the fallback in
    // selected(): a step of +1 then lands on the second.
    int position = 0;
    if (selection_) {
        for (size_t i = 0; i < visible.size(); ++i) {
            if (visible[i].id() == *selection_) {
                position = int(i);
                break;
            }
        }
    }
    // Stops at the ends and does not wrap: among 5 hits, position 3 with a step of +4 gives 7, cut
    // to 4.
    position = std::clamp(position + delta, 0, int(visible.size()) - 1);
    setSelection(visible[size_t(position)].id());
}

std::vector<std::string> QuickSearchModel::terms() const {
    std::vector<std::string> out;
    for (auto& word : qx::Slug::words(query_.toStdString())) {
        // The length is in bytes: "il" is dropped and "iva" is kept.
        if (word.size() > 2) out.push_back(std::move(word));
    }
    return out;
}

// --- preferences ---

void QuickSearchModel::setHideTechnical(bool hide) {
    // Written even when the value is unchanged, so the default becomes a stored choice once it is
    // set.
    AppSettings::storeValue(hideTechnicalKey, hide);
    const bool changed = hide != hideTechnical_;
    hideTechnical_ = hide;
    if (changed) emit hideTechnicalChanged();
    // Filters the last answer again without a new search. The list is passed by value, so
    // setHits() can replace allHits_ while working on its own copy.
    setHits(allHits_);
    repairSelection(false);
}

void QuickSearchModel::setCollapsed(std::set<QString> titles) {
    const bool changed = titles != collapsed_;
    collapsed_ = std::move(titles);
    QStringList list;
    // The set is sorted, so the same titles are stored in the same order however they were
    // collapsed.
    for (const QString& title : collapsed_) list << title;
    AppSettings::storeValue(collapsedSectionsKey, list);
    // Sent before the selection is repaired: a listener may still see a selection in a collapsed
    // section, and selectionChanged follows if it moves.
    if (changed) emit collapsedChanged();
    // Only a selection that has become invisible moves; a missing one stays missing.
    if (selection_ && !selectionVisible()) setSelection(firstVisibleID());
}

void QuickSearchModel::toggleSection(const QString& title) {
    std::set<QString> titles = collapsed_;
    if (!titles.erase(title)) titles.insert(title);
    setCollapsed(std::move(titles));
}

void QuickSearchModel::remember() {
    const QString text = trimmed(query_);
    // A single character is not worth keeping in the history.
    if (text.size() < 2) return;
    QStringList list = recentQueries_;
    // Takes out the same query in any letter case, so the latest spelling moves to the front:
    // "fattura" added to "Fattura", "bollo" gives "fattura", "bollo".
    list.removeIf([&text](const QString& entry) { return entry.compare(text, Qt::CaseInsensitive) == 0; });
    list.prepend(text);
    while (list.size() > recentLimit) list.removeLast();
    AppSettings::storeValue(recentQueriesKey, list);
    if (list == recentQueries_) return;
    recentQueries_ = list;
    emit recentQueriesChanged();
}

void QuickSearchModel::reset() {
    // Needed here as well as in schedule(): when the query is already empty, setQuery() returns
    // early and would leave an older answer valid.
    ++generation_;
    if (wait_) wait_->cancel();
    setSearching(false);
    setQuery(QString());
    // Covers that same early return, in which schedule() does not clear the lists.
    clearLists();
    // Comes last, once the lists are empty and nothing can select a hit again.
    setSelection(std::nullopt);
}

}  // namespace qxapp
