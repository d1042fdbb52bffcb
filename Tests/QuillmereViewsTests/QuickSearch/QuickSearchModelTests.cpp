// The search conversation: debounce, superseded searches, sections, technical files, the
// selection's repairs and the remembered preferences.
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

#include "Support/SeededLibrary.h"

// Tests the quick search conversation over a seeded library, with a fake clock, file catalogue and
// embedder, so that time passes and searches are counted under the test's control. Typing a query
// starts a debounce, the debounce starts a search, and the answer arrives through the event loop;
// settle() takes a test through all three. Other tests call the grouping and the technical-file
// rule directly, or build a second model on the same settings to see what was remembered. PrintTo
// lets GoogleTest print a QString readably, and it stands in the global namespace because the
// lookup goes by the namespace of QString.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace qxapp;
using namespace qxtest;
using namespace std::chrono_literals;

namespace {

class QuickSearchModelTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        make();
        // The library is filled before any search model exists, so the first query already finds
        // its files.
        seeded = seedLibrary(*model, home());
    }
    void TearDown() override {
        // The search model refers to the app model and has to be destroyed before the base class
        // removes it.
        search.reset();
        ModelTest::TearDown();
    }

    QuickSearchModel& searchModel() {
        // Built on first use and then kept, so repeated calls within a test speak to the same
        // conversation. Tests that check what is remembered make a second instance themselves.
        if (!search) search = std::make_unique<QuickSearchModel>(*model);
        return *search;
    }
    // Lets the debounce pass and waits for both steps of the search.
    void settle() {
        // The clock is a fake, so the debounce ends exactly here and not by waiting. The spin then
        // covers the search, and the final drain lets late events arrive before the test looks.
        // searchModel() must have been called earlier, because `search` is used without a check.
        fakes.clock->advance(QuickSearchModel::debounce);
        EXPECT_TRUE(spinUntil([&] { return !search->isSearching(); }));
        drainEvents();
    }
    void searchFor(const QString& text) {
        searchModel().setQuery(text);
        settle();
    }
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const auto& section : search->sections()) out.push_back(section.title);
        return out;
    }
    static qx::SearchHit hit(const std::string& path, qx::FileKind kind, int64_t id) {
        auto record = qx::FileRecord::make(path, path, qx::FileRecord::Status::indexed, kind, qx::FileCategory::other);
        // The record was never saved, so it gets its id by hand; the score is the same for all,
        // which leaves the order of the list as the sole ranking.
        record.id = id;
        return {record, 1.0f};
    }

    SeededLibrary seeded;
    std::unique_ptr<QuickSearchModel> search;
};

TEST_F(QuickSearchModelTest, ABurstOfKeysRunsOneSearchAfterTheLastKey) {
    auto& m = searchModel();
    const QString text = QStringLiteral("fattura google aprile 2023");
    // Types the 26 characters one at a time, 30 ms apart. Each key has to restart the wait, or one
    // of the shorter texts would be searched as well and the count would pass one.
    for (qsizetype n = 1; n <= text.size(); ++n) {
        m.setQuery(text.left(n));
        fakes.clock->advance(30ms);
    }
    EXPECT_FALSE(m.isSearching()) << "still inside the debounce";
    EXPECT_EQ(fakes.catalog->searches, 0);
    settle();
    EXPECT_EQ(fakes.catalog->searches, 1);
    // The embedder is counted too, since a query computed for an abandoned text would cost time
    // even if its search never ran.
    EXPECT_EQ(fakes.embedder->queryCount(), 1u);
    ASSERT_FALSE(m.hits().empty());
    EXPECT_EQ(m.hits().front().file.path, seeded.invoice.path) << "the exact match stays above the looser ones";
    // Compared with the visible hits and not with hits(), because the sections decide the order on
    // screen and may put a folder above the best match.
    EXPECT_EQ(m.selection(), m.visibleHits().front().id()) << "the untouched selection sits on the top hit";
    EXPECT_FALSE(m.filters().empty());
}

TEST_F(QuickSearchModelTest, ASupersededOrResetSearchNeverWritesItsLateAnswer) {
    auto& m = searchModel();
    m.setQuery(QStringLiteral("fattura"));
    fakes.clock->advance(QuickSearchModel::debounce);  // the first search has asked the model
    EXPECT_TRUE(m.isSearching());
    m.setQuery(QStringLiteral("contratto"));
    drainEvents();  // the answer for "fattura" arrives now and is dropped
    EXPECT_TRUE(m.hits().empty());
    settle();
    ASSERT_EQ(m.hits().size(), 1u);
    EXPECT_EQ(m.hits().front().file.path, seeded.contract.path);

    m.setQuery(QStringLiteral("fattura"));
    fakes.clock->advance(QuickSearchModel::debounce);
    // Reset comes while the search is under way, so its answer is still due; the drain below gives
    // it the chance to refill the emptied lists.
    m.reset();
    drainEvents();
    EXPECT_TRUE(m.hits().empty());
    EXPECT_TRUE(m.filters().empty());
    EXPECT_FALSE(m.selection());
    EXPECT_FALSE(m.isSearching());
    EXPECT_TRUE(m.query().isEmpty());
}

TEST_F(QuickSearchModelTest, BlankTextClearsAtOnceAndKeepsTheSelection) {
    auto& m = searchModel();
    searchFor(QStringLiteral("fattura"));
    const auto before = m.selection();
    ASSERT_TRUE(before);
    // The fake's counter runs on through the whole test, so later checks compare with this
    // starting value.
    const int searches = fakes.catalog->searches;
    m.setQuery(QStringLiteral(" \t "));
    EXPECT_TRUE(m.hits().empty());
    EXPECT_TRUE(m.filters().empty());
    EXPECT_FALSE(m.isSearching());
    EXPECT_EQ(m.selection(), before);
    fakes.clock->advance(1s);
    EXPECT_EQ(fakes.catalog->searches, searches) << "no search for a blank text";
}

TEST_F(QuickSearchModelTest, SwitchingAFilterOffSearchesAgainAndKeepsItsPill) {
    auto& m = searchModel();
    searchFor(QStringLiteral("fattura google"));
    ASSERT_FALSE(m.filters().empty());
    // A copy, because the search that follows may rebuild the list this filter came from.
    const auto filter = m.filters().front();
    const int searches = fakes.catalog->searches;
    m.toggle(filter);
    EXPECT_TRUE(m.removed().count(filter.label));
    settle();
    EXPECT_EQ(fakes.catalog->searches, searches + 1);
    // The pill has to stay in the list while it is switched off, or the user would have nothing to
    // click to bring the filter back.
    EXPECT_NE(std::find(m.filters().begin(), m.filters().end(), filter), m.filters().end());
    m.toggle(filter);
    settle();
    EXPECT_EQ(fakes.catalog->searches, searches + 2);
    EXPECT_TRUE(m.removed().empty());
    // A new text (even one that trims the same) empties the switched-off set.
    m.toggle(filter);
    m.setQuery(QStringLiteral("fattura google "));
    EXPECT_TRUE(m.removed().empty());
}

TEST_F(QuickSearchModelTest, SectionsAndChipsForATableOfQueries) {
    using M = QuickSearchModel;
    // One row of the table: the query, the section titles expected in order, and the labels of the
    // recognised filters. The rows share one search model, so each also shows that nothing of the
    // row before is left over.
    struct Case {
        const char* query;
        std::vector<QString> titles;
        std::vector<std::string> chips;
        bool folderFound = false;  // the file catalogue finds the photos' folder
    };
    const std::vector<Case> cases = {
        {"contratto", {M::bestMatch}, {}},
        {"errore meta", {M::bestMatch}, {}},
        {"google", {M::bestMatch, M::documents}, {"Google"}},
        {"foto siena", {M::bestMatch, M::photos}, {"Foto", "Siena"}},
        {"siena", {M::folders, M::bestMatch, M::documents, M::photos, M::screenshots}, {"Siena"}, true},
        {"appunti", {}, {}},  // only a technical file, hidden
    };
    for (const auto& c : cases) {
        // The fake catalogue outlives a row, so a folder put there for one query must not turn up
        // in the next.
        fakes.catalog->items.clear();
        if (c.folderFound) fakes.catalog->items = {CatalogItem{seeded.sienaFolder, false, true, 1, false, false}};
        searchFor(QString::fromUtf8(c.query));
        EXPECT_EQ(titles(), c.titles) << c.query;
        std::vector<std::string> chips;
        for (const auto& f : search->filters()) chips.push_back(f.label);
        EXPECT_EQ(chips, c.chips) << c.query;
    }
}

TEST_F(QuickSearchModelTest, GroupingPlacesEveryHitOnceInTheFixedOrder) {
    using K = qx::FileKind;
    const std::string folder = home() + "/Documenti";
    // The folder has to exist on disk: its record has the same kind as the zip file, so the
    // record's kind cannot tell the two apart.
    fs::create_directories(folder);
    auto doc1 = hit("/x/a.pdf", K::document, 1), doc2 = hit("/x/b.pdf", K::document, 2);
    auto photo = hit("/x/c.jpg", K::photo, 3), shot = hit("/x/d.png", K::screenshot, 4);
    auto app = hit("/x/Editor.App", K::other, 5), other = hit("/x/e.zip", K::other, 6);
    auto dir = hit(folder, K::other, 7);

    EXPECT_TRUE(QuickSearchModel::group({}).empty());
    // The first document becomes the best match and is not repeated below, so the documents
    // section holds just the second.
    auto sections = QuickSearchModel::group({doc1, doc2});
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, QuickSearchModel::bestMatch);
    EXPECT_EQ(sections[0].hits, std::vector<qx::SearchHit>{doc1});
    EXPECT_EQ(sections[1].hits, std::vector<qx::SearchHit>{doc2});

    // The seven hits come in mixed order with the zip first. It becomes the best match, the folder
    // still goes above it, and the two documents meet in one section although they were far apart.
    sections = QuickSearchModel::group({other, doc1, photo, dir, app, shot, doc2});
    std::vector<QString> names;
    std::vector<qx::SearchHit> flat;
    for (const auto& s : sections) {
        names.push_back(s.title);
        flat.insert(flat.end(), s.hits.begin(), s.hits.end());
    }
    EXPECT_EQ(names, (std::vector<QString>{QuickSearchModel::folders, QuickSearchModel::bestMatch,
                                           QuickSearchModel::apps, QuickSearchModel::documents,
                                           QuickSearchModel::photos, QuickSearchModel::screenshots}));
    EXPECT_EQ(sections[1].hits.front(), other) << "the best match is the top non-folder, whatever its kind";
    EXPECT_EQ(flat.size(), 7u);
    EXPECT_EQ(QuickSearchModel::group(flat), sections) << "regrouping the concatenation changes nothing";
    EXPECT_EQ(QuickSearchModel::group({dir}).size(), 1u) << "folders only: no best match";
}

TEST_F(QuickSearchModelTest, TechnicalFilesAreJudgedByTheirLastExtension) {
    auto file = [](const char* name) {
        return qx::FileRecord::make(std::string("/x/") + name, name, qx::FileRecord::Status::indexed,
                                    qx::FileKind::document, qx::FileCategory::documents);
    };
    // Case does not matter, and just the part after the last dot counts: e.tar.gz.log is technical
    // because of log, while f.tar.gz below is judged by gz and is not. A name with no dot has no
    // extension to judge.
    for (const char* name : {"a.TXT", "b.Md", "c.CSV", "d.json", "e.tar.gz.log"}) {
        EXPECT_TRUE(QuickSearchModel::isTechnical(file(name))) << name;
    }
    for (const char* name : {"a.pdf", "b.jpg", "c.docx", "d.pages", "Makefile-notes", "f.tar.gz"}) {
        EXPECT_FALSE(QuickSearchModel::isTechnical(file(name))) << name;
    }
    // Pins the size of the set, so an extension added or lost by accident is noticed; a deliberate
    // change has to update this number.
    EXPECT_EQ(QuickSearchModel::technicalExtensions().size(), 136u);
}

TEST_F(QuickSearchModelTest, HidingTechnicalFilesFiltersWithoutANewSearch) {
    auto& m = searchModel();
    searchFor(QStringLiteral("appunti fattura google"));
    // Reads the hits anew on each call, so the same check serves before and after the switch.
    auto holdsNotes = [&] {
        return std::any_of(m.hits().begin(), m.hits().end(),
                           [&](const qx::SearchHit& h) { return h.file.path == seeded.notes.path; });
    };
    EXPECT_FALSE(holdsNotes());
    EXPECT_EQ(m.hiddenTechnicalCount(), 1);
    const int searches = fakes.catalog->searches;
    // The hidden file has to come back from the results already held, as the unchanged search
    // count shows.
    m.setHideTechnical(false);
    EXPECT_TRUE(holdsNotes());
    EXPECT_EQ(m.hiddenTechnicalCount(), 0);
    EXPECT_EQ(fakes.catalog->searches, searches);
    // The preference is stored as the text false and not as a boolean, so a reader has to turn the
    // word back into a value.
    EXPECT_EQ(AppSettings::storedValue(QuickSearchModel::hideTechnicalKey).toString(), QStringLiteral("false"));
    // A stored false read back as text by a new instance.
    QuickSearchModel later(*model);
    EXPECT_FALSE(later.hideTechnical());
}

TEST_F(QuickSearchModelTest, SelectionIsRepairedMovedAndClamped) {
    auto& m = searchModel();
    searchFor(QStringLiteral("siena"));
    auto visible = m.visibleHits();
    // The steps below go to the third hit, so with fewer than three results the test could not
    // tell a move from a clamp.
    ASSERT_GE(visible.size(), 3u);
    EXPECT_EQ(m.selection(), visible[0].id());

    m.moveSelection(-1);
    EXPECT_EQ(m.selection(), visible[0].id()) << "clamped at the first hit";
    m.moveSelection(+2);
    EXPECT_EQ(m.selection(), visible[2].id());
    m.moveSelection(+100);
    EXPECT_EQ(m.selection(), visible.back().id()) << "clamped at the last hit";

    // A selection the user moved survives a new search while its hit stays visible.
    m.setSelection(visible[1].id());
    // Sets the switched-off filters to the empty set they already were, which runs the search
    // again without touching the text. The moved selection then has to be found among the new
    // results.
    m.setRemoved({});
    settle();
    EXPECT_EQ(m.selection(), visible[1].id());

    // Collapsing the section of the selection moves it to the first visible hit; collapsing
    // every section leaves none.
    const QString sectionOfSelection = [&] {
        for (const auto& s : m.sections()) {
            for (const auto& h : s.hits) {
                if (h.id() == *m.selection()) return s.title;
            }
        }
        return QString();
    }();
    m.toggleSection(sectionOfSelection);
    ASSERT_FALSE(m.visibleHits().empty());
    EXPECT_EQ(m.selection(), m.visibleHits().front().id());
    std::set<QString> all;
    for (const auto& s : m.sections()) all.insert(s.title);
    // Collapsed sections stay in sections() but give no visible hits, so with all of them closed
    // there is nothing left to select.
    m.setCollapsed(all);
    EXPECT_FALSE(m.selection());
    EXPECT_FALSE(m.selected());
    m.setCollapsed({});
    EXPECT_FALSE(m.selection()) << "a missing selection stays missing";
    // selection() and selected() differ here: the first tells what was chosen and stays empty, the
    // second falls back to the top visible hit.
    EXPECT_EQ(m.selected()->id(), m.visibleHits().front().id()) << "the first visible hit stands in";
    // The last state set was no collapsed sections, and a new instance has to read that back, not
    // the full set stored just before.
    QuickSearchModel later(*model);
    EXPECT_TRUE(later.collapsed().empty());
}

TEST_F(QuickSearchModelTest, RecentQueriesKeepSixCaseBlindAndSurviveARestart) {
    auto& m = searchModel();
    m.setQuery(QStringLiteral("a"));
    m.remember();
    EXPECT_TRUE(m.recentQueries().isEmpty()) << "one character is not remembered";
    m.setQuery(QStringLiteral("fattura"));
    m.remember();
    // Same word with other case and with blanks around it: the entry is trimmed, and the newer
    // spelling replaces the older one instead of standing beside it.
    m.setQuery(QStringLiteral(" Fattura \t"));
    m.remember();
    EXPECT_EQ(m.recentQueries(), QStringList{QStringLiteral("Fattura")});
    // Six new queries after Fattura make seven in all, one over the limit, so the oldest falls out
    // and the latest stands first.
    for (int i = 1; i <= 6; ++i) {
        m.setQuery(QStringLiteral("ricerca %1").arg(i));
        m.remember();
    }
    ASSERT_EQ(m.recentQueries().size(), 6);
    EXPECT_EQ(m.recentQueries().front(), QStringLiteral("ricerca 6"));
    EXPECT_FALSE(m.recentQueries().contains(QStringLiteral("Fattura")));
    QuickSearchModel later(*model);
    EXPECT_EQ(later.recentQueries(), m.recentQueries());

    // One stored item comes back as a plain string; another type reads as empty.
    set(QuickSearchModel::recentQueriesKey, QStringLiteral("solo"));
    set(QuickSearchModel::collapsedSectionsKey, 42);
    // Reads the two odd values stored just above: the lone string becomes a list of one, and the
    // number, which is no list of sections, leaves none collapsed.
    QuickSearchModel reread(*model);
    EXPECT_EQ(reread.recentQueries(), QStringList{QStringLiteral("solo")});
    EXPECT_TRUE(reread.collapsed().empty());
}

TEST_F(QuickSearchModelTest, TermsKeepWordsLongerThanTwoCharacters) {
    auto& m = searchModel();
    m.setQuery(QStringLiteral("la fattura di Enel 24"));
    // «la», «di» and «24» have two characters each and are dropped; the remaining words come back
    // in lower case, in the order they were typed.
    EXPECT_EQ(m.terms(), (std::vector<std::string>{"fattura", "enel"}));
}

}  // namespace
