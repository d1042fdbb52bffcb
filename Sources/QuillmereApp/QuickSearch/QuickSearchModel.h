// The state of one search conversation: the text typed, the filters understood in it and those
// switched off, the hits in display order, the keyboard selection, and three remembered
// preferences (hide technical files, collapsed sections, recent queries). It asks for the
// search itself: the text is debounced 80 ms, then the app model's search service answers with
// local hits and, in a second step, with the file catalogue's additions.
//
//   qxapp::QuickSearchModel model(app);          // the panel, the search page: one each
//   model.setQuery(QStringLiteral("fattura google aprile"));
//   connect(&model, &QuickSearchModel::hitsChanged, view, &View::reload);
//   for (const auto& section : model.sections()) draw(section.title, section.hits);
//
// Main thread only. At most one search is alive per model: every new text, filter toggle or
// reset supersedes the running one, whose late answers are dropped by its generation number.
// Typing never waits: the app model answers asynchronously. Each setter emits its change
// signal only when the value changed (the writes to the settings happen regardless).
#pragma once

#include "QuillmereApp/Model/AppClock.h"
#include "QuillmereApp/Model/AppModel.h"

#include "QXIndex/QueryInterpreter.h"
#include "QXIndex/SearchEngine.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace qxapp {

class QuickSearchModel final : public QObject {
    Q_OBJECT

public:
    struct ResultSection {
        QString title;
        QString symbol;  // symbol name of the design kit
        std::vector<qx::SearchHit> hits;
        bool operator==(const ResultSection&) const = default;
    };

    // Its settings, kept in AppSettings' store.
    static constexpr const char* hideTechnicalKey = AppSettings::hideTechnicalKey;
    static constexpr const char* collapsedSectionsKey = AppSettings::collapsedSectionsKey;
    static constexpr const char* recentQueriesKey = AppSettings::recentQueriesKey;
    static constexpr std::chrono::milliseconds debounce{80};
    static constexpr int recentLimit = 6;
    // Section titles, in their fixed order.
    static const QString folders, bestMatch, apps, documents, photos, screenshots, other;

    explicit QuickSearchModel(AppModel& app, QObject* parent = nullptr);
    ~QuickSearchModel() override;

    AppModel& app() const { return app_; }

    const QString& query() const { return query_; }
    // A different text empties the switched-off filters and schedules one search.
    void setQuery(const QString& text);
    const std::set<std::string>& removed() const { return removed_; }
    // Every assignment schedules a search, even of an equal set.
    void setRemoved(std::set<std::string> labels);
    // Switches a filter off, or on again; schedules a search.
    void toggle(const qx::QueryFilter& filter);

    const std::vector<qx::QueryFilter>& filters() const { return filters_; }
    // The hits on screen, technical files left out when hidden, in section order.
    const std::vector<qx::SearchHit>& hits() const { return hits_; }
    bool isSearching() const { return searching_; }

    bool hideTechnical() const { return hideTechnical_; }
    // Written to the settings on every call; the hidden hits come back without a new search.
    void setHideTechnical(bool hide);
    const std::set<QString>& collapsed() const { return collapsed_; }
    void setCollapsed(std::set<QString> titles);
    void toggleSection(const QString& title);
    const QStringList& recentQueries() const { return recentQueries_; }

    std::optional<int64_t> selection() const { return selection_; }
    void setSelection(std::optional<int64_t> id);
    // Moves the selection among the visible hits, clamped to the first and the last.
    void moveSelection(int delta);

    // The current text joins the recent queries (at most 6, newest first, case-blind unique).
    void remember();
    // Back to the empty state; the running search is dropped. Preferences stay.
    void reset();

    // Derived on every read.
    std::vector<ResultSection> sections() const { return group(hits_); }
    // Hits of the sections that are not collapsed, in section order.
    std::vector<qx::SearchHit> visibleHits() const;
    // The selected hit, else the first visible hit.
    std::optional<qx::SearchHit> selected() const;
    // Words of the text of more than 2 characters, to highlight.
    std::vector<std::string> terms() const;
    int hiddenTechnicalCount() const { return int(allHits_.size() - hits_.size()); }

    // Splits ranked hits into the non-empty sections, in the fixed order; every hit lands in
    // exactly one section and grouping the concatenated sections again changes nothing.
    static std::vector<ResultSection> group(const std::vector<qx::SearchHit>& hits);
    // Code, configuration, logs, plain text and data exports, judged by the last extension.
    static bool isTechnical(const qx::FileRecord& file);
    static const std::unordered_set<std::string>& technicalExtensions();
    // The spaces and tabs around a text removed (line breaks stay).
    static QString trimmed(const QString& text);

signals:
    void queryChanged();
    void removedChanged();
    void filtersChanged();
    void hitsChanged();
    void searchingChanged();
    void hideTechnicalChanged();
    void collapsedChanged();
    void recentQueriesChanged();
    void selectionChanged();

private:
    void schedule();
    void run(uint64_t generation, std::string text, std::set<std::string> removed);
    void setHits(std::vector<qx::SearchHit> hits);
    void repairSelection(bool followTop);
    std::optional<int64_t> firstVisibleID() const;
    bool selectionVisible() const;
    void setFilters(std::vector<qx::QueryFilter> filters);
    void setSearching(bool searching);
    void clearLists();

    AppModel& app_;
    std::shared_ptr<AppClock> clock_;
    QString query_;
    std::set<std::string> removed_;
    std::vector<qx::QueryFilter> filters_;
    std::vector<qx::SearchHit> hits_;
    std::vector<qx::SearchHit> allHits_;
    bool hideTechnical_ = true;
    std::optional<int64_t> selection_;
    bool searching_ = false;
    std::set<QString> collapsed_;
    QStringList recentQueries_;

    // The search in flight: its debounce wait and its number. Answers carrying an older
    // number belong to a superseded search and are dropped.
    std::shared_ptr<ScheduledWork> wait_;
    uint64_t generation_ = 0;
};

}  // namespace qxapp
