// The road of a search through the model: the library search with its second, looser search,
// the query vector only when needed, vanished files dropped, and the merge of the file
// catalogue's results (dedup, filters, scores, texts, the cap of 40).
#include "Support/AppModelTestSupport.h"

#include "QuillmereApp/Model/SearchRules.h"

#include "QXCore/Text.h"

#include <atomic>
#include <future>

using namespace qxapp;
using namespace qxtest;

namespace {

// Turns the model's callback searches into plain return values. Both search helpers spin the event
// loop until the callback has delivered, and after a timeout they record a failure and return an
// empty result, so the caller's own checks still run.
class SearchTest : public ModelTest {
protected:
    // Needs both halves: a row in the library and a real file at its path, because a search drops
    // rows whose file is gone. The record handed back is the one upsert returned, whose id and
    // path the tests compare with.
    qx::FileRecord store(const std::string& name, qx::FileCategory category, std::optional<std::string> docDate,
                         std::optional<std::string> source = std::nullopt, qx::FileKind kind = qx::FileKind::document) {
        const std::string path = inHome("Documenti/" + name);
        writeOldFile(path);
        auto record = qx::FileRecord::make(path, name, qx::FileRecord::Status::indexed, kind, category);
        record.docDate = std::move(docDate);
        record.source = std::move(source);
        record.fileDate = modified(path);
        record.addedDate = record.fileDate;
        auto stored = model->library().upsert(record);
        EXPECT_TRUE(stored);
        return *stored;
    }

    AppModel::LocalResult searchLocal(const std::string& text, std::set<std::string> removed = {}) {
        std::optional<AppModel::LocalResult> result;
        model->searchLocal(text, removed, [&](AppModel::LocalResult r) { result = std::move(r); });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        return result ? *result : AppModel::LocalResult{};
    }

    // Takes the hits and the parsed query directly, so a test can check the merge without a
    // library search before it.
    std::vector<qx::SearchHit> addSpotlight(std::vector<qx::SearchHit> hits, const qx::ParsedQuery& parsed,
                                            std::set<std::string> removed = {}) {
        std::optional<std::vector<qx::SearchHit>> result;
        model->addSpotlight(std::move(hits), parsed, removed,
                            [&](std::vector<qx::SearchHit> r) { result = std::move(r); });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        return result ? *result : std::vector<qx::SearchHit>{};
    }

    // Makes a hit with no file and no library row behind it. The path doubles as the name, and the
    // caller must choose distinct ids.
    static qx::SearchHit hit(const std::string& path, float score, int64_t id) {
        auto record = qx::FileRecord::make(path, path, qx::FileRecord::Status::indexed, qx::FileKind::document,
                                           qx::FileCategory::documents);
        record.id = id;
        return {record, score};
    }
};

TEST_F(SearchTest, NarrowFilteredResultsAreWidenedByALooserSecondSearch) {
    auto& m = make();
    m.start();
    // The year that «aprile» stands for depends on today, so the test takes the month from the
    // parsed period instead of writing a fixed date.
    const auto parsed = m.engine().parse("documenti di aprile", std::chrono::system_clock::now());
    const qx::QueryFilter* period = nullptr;
    for (const auto& f : parsed.filters) {
        if (f.kind == qx::QueryFilter::Kind::period) period = &f;
    }
    ASSERT_TRUE(period) << "the interpreter reads a month";
    ASSERT_EQ(parsed.filters.size(), 2u);
    // The first seven characters are year and month, the same form as the "2019-01" given to the
    // other documents.
    const std::string april = qx::text::formatInstant(period->start).substr(0, 7);

    ASSERT_TRUE(parsed.freeWords.empty());
    auto inApril = store("contratto-aprile.pdf", qx::FileCategory::documents, april);
    // Twelve documents outside April are more than the widening may add: the result is 1 + 8 = 9
    // hits, not 13, so the size checked below also shows where the second search stops.
    for (int i = 0; i < 12; ++i) store("verbale-" + std::to_string(i) + ".pdf", qx::FileCategory::documents, "2019-01");
    // Right month, wrong kind: the looser search may let go of the month, but the photo must still
    // stay out.
    store("gita.jpg", qx::FileCategory::photos, april, std::nullopt, qx::FileKind::photo);
    m.refresh();

    auto result = searchLocal("documenti di aprile");
    EXPECT_EQ(fakes.embedder->queryCount(), 0u) << "filter words alone need no query vector";
    ASSERT_EQ(result.hits.size(), 9u) << "one April document, then eight more documents";
    // The strict match keeps first place; what the looser search finds comes after it.
    EXPECT_EQ(result.hits[0].file.path, inApril.path);
    for (const auto& h : result.hits) EXPECT_EQ(h.file.kind, qx::FileKind::document) << h.file.path;
    std::set<int64_t> ids;
    for (const auto& h : result.hits) ids.insert(h.id());
    EXPECT_EQ(ids.size(), 9u) << "no hit twice";

    // Without filters there is no second search.
    auto plain = searchLocal("contratto");
    // One hit although twelve other documents are there to widen with, so a second search would
    // show at once.
    EXPECT_EQ(plain.hits.size(), 1u);
}

TEST_F(SearchTest, VanishedFilesAreDroppedAndVectorsAskedOnlyWhenNeeded) {
    auto& m = make();
    auto kept = store("bolletta-enel-marzo.pdf", qx::FileCategory::invoices, "2024-03", "Enel");
    auto gone = store("bolletta-enel-aprile.pdf", qx::FileCategory::invoices, "2024-04", "Enel");
    m.refresh();
    // The row stays in the library and just the file goes, so it is the search itself that has to
    // notice.
    fs::remove(gone.path);

    auto result = searchLocal("bolletta enel");
    // The embedder's count runs on through the whole test: 1 after this search, 2 after the next.
    EXPECT_EQ(fakes.embedder->queryCount(), 1u);
    ASSERT_EQ(result.hits.size(), 1u);
    EXPECT_EQ(result.hits[0].file.path, kept.path);

    // The hits do not matter here, just whether the query vector was asked for.
    searchLocal("фото");
    EXPECT_EQ(fakes.embedder->queryCount(), 2u) << "a letter outside the Latin script";
}

TEST_F(SearchTest, CatalogResultsAreMergedScoredAndCapped) {
    const std::string notes = inHome("Documenti/appunti-enel.md");
    writeOldFile(notes, "appunti sulla bolletta");
    // Registers the text that the merged hit is expected to carry at the end of the test.
    fakes.texts[notes] = "appunti sulla bolletta";
    make();

    std::vector<qx::SearchHit> incoming;
    // With these 35 hits, the four catalogue items that are not duplicates and the six added
    // below, 45 candidates compete for 40 places.
    for (int i = 0; i < 35; ++i)
        incoming.push_back(hit(inHome("Documenti/h" + std::to_string(i) + ".pdf"), 1.0f, i + 1));
    fakes.catalog->items = {
        {.path = incoming[0].file.path, .nameMatches = 1},                           // already a hit
        {.path = "/apps/enel-bolletta.desktop", .isApp = true, .nameMatches = 2},    // 3.0
        {.path = inHome("Enel"), .isFolder = true, .nameMatches = 1},                // 2.0
        {.path = notes, .nameMatches = 1},                                           // 1.0, text read
        {.path = inHome("Documenti/altro.key"), .nameMatches = 0, .partial = true},  // 0.5
    };
    // Both query words match in these names, which gives 1.4 against 1.0 for one match and lifts
    // the six files above the incoming hits.
    for (int i = 0; i < 6; ++i)
        fakes.catalog->items.push_back({.path = inHome("x" + std::to_string(i) + ".txt"), .nameMatches = 2});

    qx::ParsedQuery parsed;
    parsed.freeWords = {"enel", "bolletta"};
    auto merged = addSpotlight(incoming, parsed);
    ASSERT_EQ(merged.size(), 40u);
    EXPECT_EQ(merged[0].file.path, "/apps/enel-bolletta.desktop");
    EXPECT_FLOAT_EQ(merged[0].score, 3.0f);
    EXPECT_EQ(merged[1].file.path, inHome("Enel"));
    // Places 2 to 7 are the six x files. With the app and the folder they fill eight places, which
    // leaves 32 for the 35 incoming hits; the notes, tied with them at 1.0, and the 0.5 item drop
    // out.
    for (int i = 2; i < 8; ++i) EXPECT_FLOAT_EQ(merged[i].score, 1.4f) << i;
    EXPECT_EQ(merged[8].file.path, incoming[0].file.path) << "incoming hits stay ahead of equal scores";
    EXPECT_EQ(std::count_if(merged.begin(), merged.end(),
                            [&](const auto& h) { return h.file.path == incoming[0].file.path; }),
              1);
    // The catalogue is asked for 60 results, more than the 40 kept, since duplicates and filters
    // can still take some away.
    EXPECT_EQ(fakes.catalog->limit, 60);

    // The notes fell below the cap; on a short list they come with their text.
    auto few = addSpotlight({}, parsed);
    // With no incoming hits there are at most eleven candidates, so the cap cuts nothing. The
    // notes are looked up by path, which leaves their position open.
    auto found = std::find_if(few.begin(), few.end(), [&](const auto& h) { return h.file.path == notes; });
    ASSERT_NE(found, few.end());
    EXPECT_EQ(found->file.text, "appunti sulla bolletta");
    EXPECT_FLOAT_EQ(found->score, 1.0f);
}

TEST_F(SearchTest, ActiveFiltersDecideWhatTheCatalogMayAdd) {
    auto& m = make();
    m.start();
    const auto now = std::chrono::system_clock::now();
    // One app, one folder and two documents that differ in moneyChecked. Neither document has a
    // name match, so the flag alone explains why one passes the invoices filter.
    fakes.catalog->items = {
        {.path = "/apps/fatture.desktop", .isApp = true, .nameMatches = 1},
        {.path = inHome("Fatture"), .isFolder = true, .nameMatches = 1},
        {.path = inHome("Documenti/scan-checked.pdf"), .nameMatches = 0, .moneyChecked = true},
        {.path = inHome("Documenti/scan-plain.pdf"), .nameMatches = 0},
    };
    // Compares as sets, so these checks say nothing about order.
    auto paths = [](const std::vector<qx::SearchHit>& hits) {
        std::set<std::string> result;
        for (const auto& h : hits) result.insert(h.file.path);
        return result;
    };

    // An invoices category: no apps, no folders; a money-checked document passes anyway.
    auto invoices = m.engine().parse("fatture", now);
    auto withCategory = paths(addSpotlight({}, invoices));
    EXPECT_EQ(withCategory, (std::set<std::string>{inHome("Documenti/scan-checked.pdf")}));
    EXPECT_EQ(fakes.catalog->anchors, std::vector<std::string>{"fatture"}) << "a money word anchors the search";

    // The category switched off: everything may come.
    std::set<std::string> removed;
    // A filter is switched off by its label. With every label in the set no filter is left, and
    // all four items come through.
    for (const auto& f : invoices.filters) removed.insert(f.label);
    EXPECT_EQ(addSpotlight({}, invoices, removed).size(), 4u);

    // Only a period: apps yes, folders no.
    auto period = m.engine().parse("marzo 2024", now);
    // If the month were not read there would be no filter at all, and the folder would come
    // through for a reason other than the one tested.
    ASSERT_FALSE(period.filters.empty());
    // The two scans are left unchecked here; the test speaks just for the app and the folder.
    auto withPeriod = paths(addSpotlight({}, period));
    EXPECT_TRUE(withPeriod.count("/apps/fatture.desktop"));
    EXPECT_FALSE(withPeriod.count(inHome("Fatture")));
}

TEST_F(SearchTest, CatalogRestsOnlyAfterAQuietPeriod) {
    using namespace std::chrono_literals;
    const auto quiet = search::catalogQuietPeriod;
    make();
    qx::ParsedQuery parsed;
    parsed.freeWords = {"enel"};
    // A reference, so the checks below read the fake's current count.
    auto& releases = fakes.catalog->releases;

    // Searches closer together than the quiet period are one burst: no release until it has
    // passed since the last.
    addSpotlight({}, parsed);
    fakes.clock->advance(quiet - 1s);
    addSpotlight({}, parsed);
    // By now 2 × quiet − 2 s have passed since the first search but just quiet − 1 s since the
    // second. A wait that was not restarted would have released already.
    fakes.clock->advance(quiet - 1s);
    // A condition that never holds simply runs the event loop for 50 ms of real time, so that an
    // unwanted release has the chance to show.
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(releases, 0);
    // This second completes the quiet period counted from the second search.
    fakes.clock->advance(1s);
    EXPECT_TRUE(spinUntil([&] { return releases == 1; }));

    // Resting longer releases nothing more; the next search begins the wait again.
    fakes.clock->advance(30min);
    addSpotlight({}, parsed);
    fakes.clock->advance(quiet);
    EXPECT_TRUE(spinUntil([&] { return releases == 2; }));
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(releases, 2);
}

TEST_F(SearchTest, ASlowCacheLoadNeverHoldsTheEventLoopAndResultsSettleAfter) {
    auto& m = make();
    auto invoice = store("bolletta-enel-marzo.pdf", qx::FileCategory::invoices, "2024-03", "Enel");
    // The load is held once it has read the library, until the test lets it go (at the latest
    // when the test ends, so that the model can be destroyed).
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Atomic because the loading thread sets it while the test's thread polls it.
    std::atomic<bool> held{false};
    // Lets the load go once, either by hand or when the scope ends, which covers a failed ASSERT
    // that leaves the test early. It is declared after the promise and so destroyed before it.
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void now() {
            // A second set_value on the same promise throws, and the destructor calls now() again
            // after the explicit call; the flag prevents that.
            if (!done) promise.set_value();
            done = true;
        }
        ~Release() { now(); }
    } letGo{release};
    // Set before start(), which begins the load; a hook set later could miss it.
    m.engine().setBeforeTakeover([&] {
        held = true;
        released.wait();
    });
    int loadedSignals = 0;
    QObject::connect(&m, &AppModel::searchCacheLoaded, [&] { ++loadedSignals; });
    m.start();
    // Without this wait the search could run before the load had begun, and the test would prove
    // nothing about a load in progress.
    ASSERT_TRUE(spinUntil([&] { return held.load(); }));

    // Answered while the load is held: the event loop delivered it, from the library alone.
    auto early = searchLocal("bolletta");
    // Still not loaded after the answer has arrived, so the answer did not wait for the cache.
    EXPECT_FALSE(m.engine().loaded());
    ASSERT_EQ(early.hits.size(), 1u);
    EXPECT_EQ(early.hits[0].file.path, invoice.path);
    EXPECT_EQ(loadedSignals, 0);

    letGo.now();
    ASSERT_TRUE(spinUntil([&] { return loadedSignals == 1; })) << "asked to search again once loaded";
    EXPECT_TRUE(m.engine().loaded());
    // The cache knows the senders: «enel» is now read as one.
    auto settled = searchLocal("bolletta enel");
    ASSERT_EQ(settled.hits.size(), 1u);
    EXPECT_TRUE(std::any_of(settled.parsed.filters.begin(), settled.parsed.filters.end(),
                            [](const qx::QueryFilter& f) { return f.kind == qx::QueryFilter::Kind::source; }));
    // Gives a second signal time to arrive before the count is checked again.
    spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(loadedSignals, 1) << "an answer from the cache asks for nothing more";
}

}  // namespace
