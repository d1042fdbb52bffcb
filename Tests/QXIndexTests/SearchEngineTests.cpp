/*
 * Runs SearchEngine against an in-memory Library and checks which files come back, in what order
 * and with what scores. A record stored in the library reaches search() only after reload() or
 * update() has put it in the engine's cache; searchLibrary() is the path that answers without that
 * cache. Queries are either built by hand through Fixture::run, which fixes the words and filters
 * exactly, or parsed from a sentence with a fixed current date. Tests build their own Fixture, so
 * no rows or cached state pass from one to another.
 */
#include "QXIndex/SearchEngine.h"

#include "SampleRecords.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace qx;
using qxtest::instant;
using qxtest::sampleFile;

namespace {

// A fixed zone keeps month and day borders the same on whatever machine runs the tests.
const Calendar rome = Calendar::withTimeZone("Europe/Rome");

// Unit vectors along one axis make similarities exact: e(i)·(s·e(i)) = s.
std::vector<float> axis(size_t i, float length = 1.0f, size_t dimensions = 8) {
    std::vector<float> v(dimensions, 0.0f);
    v[i] = length;
    return v;
}

// Holds one fresh library and an engine reading from it. Storing a record here does not touch the
// engine's cache, so a test has to call reload() or update() before it searches.
struct Fixture {
    std::shared_ptr<Library> library = *Library::inMemory();
    // Declared after the library because members are initialised in declaration order and the
    // engine is built from it.
    SearchEngine engine{library, rome};

    // Returns the library's copy of the record rather than the argument, because only that copy
    // carries the id that update(), remove() and the id comparisons need.
    FileRecord store(FileRecord r) {
        auto stored = library->upsert(r);
        EXPECT_TRUE(stored.ok()) << stored.error().message;
        return *stored;
    }
    // Bypasses the parser, so the free words and filters are exactly those given. No vector means
    // no similarity term, and removed holds the labels of filters to ignore.
    Result<std::vector<SearchHit>> run(const std::vector<std::string>& words, std::vector<QueryFilter> filters = {},
                                       std::optional<std::vector<float>> vector = std::nullopt,
                                       std::set<std::string> removed = {}, size_t limit = 30) {
        ParsedQuery q;
        q.freeWords = words;
        q.filters = std::move(filters);
        return engine.search(q, vector, removed, limit);
    }
    // A failed search is recorded as a test failure and gives an empty list, so the comparison
    // that follows never dereferences an error.
    std::vector<std::string> paths(const Result<std::vector<SearchHit>>& hits) {
        std::vector<std::string> out;
        EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error().message);
        if (hits.ok())
            for (const auto& h : *hits) out.push_back(h.file.path);
        return out;
    }
};

// Blanks the sample summary and details, so that the only searchable words are those a test puts
// in the path, details or source.
FileRecord named(const std::string& path, const std::string& details = "", std::optional<std::string> source = {}) {
    FileRecord r = sampleFile(path);
    r.details = details;
    r.summary = "";
    r.source = std::move(source);
    return r;
}

// The row is in the library but reload() is never called, so both a word search and an empty query
// must come back with no hits, and without an error.
TEST(SearchEngine, EmptyCacheFindsNothing) {
    Fixture f;
    f.store(named("/a/fattura.pdf", "fattura"));
    EXPECT_TRUE(f.run({"fattura"})->empty());
    EXPECT_TRUE(f.run({})->empty());
    EXPECT_EQ(f.engine.count(), 0u);
}

TEST(SearchEngine, ScoreAddsKeywordWordAndSenderTerms) {
    Fixture f;
    // Keyword ranks 1/(i+1)·0.45, word share ·0.25, sender +0.2: exact sums on designed records.
    const FileRecord first = f.store(named("/a/1.pdf", "aprile aprile aprile", "Studio Verde Srl"));
    const FileRecord second = f.store(named("/a/2.pdf", "primo"));
    ASSERT_TRUE(f.engine.reload().ok());
    // One of the two words matches, so the word share is 1/2 · 0.25 = 0.125. With the first
    // keyword rank (0.45) and the sender (0.2) the sum is 0.775. The second record has neither
    // word and is no hit.
    const auto hits = f.run({"aprile", "zzz"}, {QueryFilter::ofSource("verde", "Verde")});
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_FLOAT_EQ((*hits)[0].score, 0.45f + 0.125f + 0.2f);
    EXPECT_EQ((*hits)[0].id(), *first.id);

    // «pri» is a word match inside «aprile» but no token prefix there; «primo» has both.
    const auto pri = f.run({"pri"});
    ASSERT_EQ(pri->size(), 2u);
    // The second record gets 0.45 + 0.25 = 0.70 and the first only the word share, 0.25, so the
    // order is the reverse of the one in which they were stored.
    EXPECT_EQ((*pri)[0].id(), *second.id);
    EXPECT_FLOAT_EQ((*pri)[0].score, 0.45f + 0.25f);
    EXPECT_EQ((*pri)[1].id(), *first.id);
    EXPECT_FLOAT_EQ((*pri)[1].score, 0.25f);

    // A removed sender filter adds nothing.
    const auto removed = f.run({"aprile"}, {QueryFilter::ofSource("verde", "Verde")}, std::nullopt, {"Verde"});
    // With a single query word the share is 1/1, hence the full 0.25; the missing 0.2 shows that
    // the sender term was dropped.
    EXPECT_FLOAT_EQ((*removed)[0].score, 0.45f + 0.25f);
}

// The image and the text have the same similarity, 0.65, and differ only in embeddingKind, so a
// different outcome can only come from the threshold. The close text at 0.69 shows that the text
// limit lies above 0.65 and no higher than 0.69.
TEST(SearchEngine, SimilarityThresholdsDependOnEmbeddingKind) {
    Fixture f;
    FileRecord image = named("/a/image.jpg");
    image.embedding = FileRecord::encode(axis(0, 0.65f));
    image.embeddingKind = "image";
    FileRecord text = named("/a/text.pdf");
    text.embedding = FileRecord::encode(axis(0, 0.65f));
    FileRecord close = named("/a/close.pdf");
    close.embedding = FileRecord::encode(axis(0, 0.69f));
    // Four components against the query's eight: the lengths differ, so this record has to score 0
    // instead of being compared over the first four.
    FileRecord shortVector = named("/a/short.pdf");
    shortVector.embedding = FileRecord::encode(std::vector<float>(4, 1.0f));
    for (const auto& r : {image, text, close, shortVector}) f.store(r);
    ASSERT_TRUE(f.engine.reload().ok());
    // The word occurs in none of the records, so similarity alone decides who is a hit; the text
    // at 0.65 and the short vector drop out.
    EXPECT_EQ(f.paths(f.run({"nessuna"}, {}, axis(0))), (std::vector<std::string>{"/a/close.pdf", "/a/image.jpg"}));
    // Without free words a vector keeps everything that passes the filters, best first.
    EXPECT_EQ(f.paths(f.run({}, {}, axis(0))),
              (std::vector<std::string>{"/a/close.pdf", "/a/image.jpg", "/a/text.pdf", "/a/short.pdf"}));
    // A vector of another length gives similarity 0 everywhere.
    const auto other = f.run({}, {}, std::vector<float>(3, 1.0f));
    ASSERT_EQ(other->size(), 4u);
    for (const auto& h : *other) EXPECT_EQ(h.score, 0.0f);
}

// Once the best score reaches 1, hits below half of it are dropped. The three lengths are chosen
// to fall on both sides of that half: 0.61 stays and 0.59 goes when the best is 1.2.
TEST(SearchEngine, HalfBestCutAppliesFromScoreOne) {
    Fixture f;
    for (int i = 0; i < 3; ++i) {
        FileRecord r = named("/a/" + std::to_string(i) + ".pdf");
        r.embedding = FileRecord::encode(axis(0, std::vector<float>{1.2f, 0.61f, 0.59f}[static_cast<size_t>(i)]));
        f.store(r);
    }
    ASSERT_TRUE(f.engine.reload().ok());
    EXPECT_EQ(f.run({}, {}, axis(0))->size(), 2u);         // best 1.2: 0.59 < 0.6 goes
    // The scores become 0.9, 0.4575 and 0.4425. Half the best would be 0.45 and would remove the
    // last one, so three hits prove that the cut is off below 1.
    EXPECT_EQ(f.run({}, {}, axis(0, 0.75f))->size(), 3u);  // best 0.9: no cut
    EXPECT_EQ(f.run({}, {}, axis(0), {}, 1)->size(), 1u);
    // A limit of zero is a valid request and gives an empty result, not an error.
    EXPECT_TRUE(f.run({}, {}, axis(0), {}, 0)->empty());
}

TEST(SearchEngine, FilterOnlyQueriesSortNewestFirstAndSkipFailed) {
    Fixture f;
    for (int i = 0; i < 5; ++i) {
        FileRecord r = named("/a/" + std::to_string(i) + ".pdf", "fattura");
        // Dates rise with i, so newest first means descending numbers. The failed record, number
        // 4, would lead the list if its status were not checked.
        r.fileDate = instant(1700000000 + i * 1000);
        if (i == 4) r.status = FileRecord::Status::failed;
        f.store(r);
    }
    FileRecord photo = named("/a/foto.jpg", "fattura");
    photo.kind = FileKind::photo;
    photo.category = FileCategory::photos;
    // The file date stays at the sample's 1700000000, older than documents 1 to 3, so the photo
    // can come first only if its capture date is used for sorting.
    photo.captureDate = instant(1800000000);
    f.store(photo);
    ASSERT_TRUE(f.engine.reload().ok());
    // The kind filter leaves out the photo and the limit of 3 cuts the oldest document, number 0.
    EXPECT_EQ(f.paths(f.run({}, {QueryFilter::ofFileKind(FileKind::document, "Documenti")}, std::nullopt, {}, 3)),
              (std::vector<std::string>{"/a/3.pdf", "/a/2.pdf", "/a/1.pdf"}));
    EXPECT_EQ(f.paths(f.run({})).front(), "/a/foto.jpg");
    const auto words = f.run({"fattura"});
    // Four documents and the photo: word searches must leave out the failed file too, although its
    // details contain the word.
    ASSERT_EQ(words->size(), 5u);
    for (const auto& h : *words) EXPECT_NE(h.file.path, "/a/4.pdf");
}

// Calls matches() directly on records that were never stored, one filter at a time, then repeats
// part of the check through a real search. Each record differs from the plain sample in just the
// fields its cases need.
TEST(SearchEngine, FilterTests) {
    Fixture f;
    FileRecord bolletta = named("/a/Bolletta luce.pdf");  // document, no type, money word in its name
    FileRecord photoBolletta = named("/a/Bolletta.jpg");
    photoBolletta.kind = FileKind::photo;
    photoBolletta.category = FileCategory::photos;
    // The name has the money word, but an explicit document type wins over it, so this contract is
    // not an invoice.
    FileRecord typed = named("/a/bolletta contratto.pdf");
    typed.docType = DocumentType::contract;
    FileRecord invoice = named("/a/x.pdf");
    invoice.category = FileCategory::invoices;
    FileRecord longText = named("/a/lungo.pdf");
    longText.text = std::string(2100, 'x') + " fattura";  // money word after the first 2000 characters
    // Has no country code: the country is recognised from its name in the summary alone.
    FileRecord italy = named("/a/gita.jpg");
    italy.summary = "gita in Italia";
    FileRecord coded = named("/a/coded.jpg");
    coded.countryCode = "IT";
    // A place without a country code or the country's name satisfies the city filter but not the
    // country one; nothing is inferred from the city.
    FileRecord reggio = named("/a/r.jpg");
    reggio.place = "Reggio Emilia";
    FileRecord mention = named("/a/m.jpg", "a Reggio Emilia");
    // In free text this longer form of the name does not count as a mention, whereas the record
    // below, with the same words as its place, does pass the city filter.
    FileRecord other = named("/a/o.jpg", "Reggio nell'Emilia");
    FileRecord geonames = named("/a/g.jpg");  // the city as the shipped list names it
    geonames.place = "Reggio nell'Emilia";
    FileRecord april = named("/a/april.pdf");
    // The first instant of April is inside the period and the first instant of May is outside: the
    // start is inclusive and the end exclusive, so neighbouring months never share a file.
    april.fileDate = rome.startOfMonth(2024, 4);
    FileRecord may = named("/a/may.pdf");
    may.fileDate = rome.startOfMonth(2024, 5);

    // Points at the records above, which stay alive for the whole test. The filter's label is
    // printed on failure to tell cases on the same record apart.
    struct Case {
        const FileRecord* record;
        QueryFilter filter;
        bool passes;
    };
    const QueryFilter invoices = QueryFilter::ofCategory(FileCategory::invoices, "Fatture e ricevute");
    const QueryFilter country = QueryFilter::ofCountry("IT", "Italia");
    const QueryFilter city = QueryFilter::ofCity("reggio-emilia", "Reggio Emilia");
    const QueryFilter period =
        QueryFilter::ofPeriod(rome.startOfMonth(2024, 4), rome.startOfMonth(2024, 5), "Aprile 2024");
    // The case with a sender filter expects true for a record without a sender: such a filter only
    // adds to the score and never excludes a file.
    const std::vector<Case> cases{
        {&bolletta, invoices, true},  {&photoBolletta, invoices, false},
        {&typed, invoices, false},    {&invoice, invoices, true},
        {&longText, invoices, false}, {&italy, country, true},
        {&coded, country, true},      {&reggio, country, false},
        {&reggio, city, true},        {&mention, city, true},
        {&other, city, false},        {&april, period, true},
        {&may, period, false},        {&may, QueryFilter::ofSource("x", "X"), true},
        {&geonames, city, true},      {&reggio, QueryFilter::ofCity("reggio-nell-emilia", "Reggio Emilia"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.engine.matches(*c.record, {c.filter}), c.passes) << c.record->path << " " << c.filter.label;
    }
    // With no filters there is nothing to fail, so the record passes.
    EXPECT_TRUE(f.engine.matches(may, {}));
    // Inside a search the same test runs over the cache; a removed filter has no effect.
    for (const auto* r : {&bolletta, &photoBolletta, &typed, &italy, &coded, &reggio, &mention}) f.store(*r);
    ASSERT_TRUE(f.engine.reload().ok());
    EXPECT_EQ(f.paths(f.run({}, {invoices})), std::vector<std::string>{"/a/Bolletta luce.pdf"});
    // Filters are removed by label, not by kind or value; with its only filter gone, the query
    // returns all seven stored records.
    EXPECT_EQ(f.run({}, {invoices}, std::nullopt, {"Fatture e ricevute"})->size(), 7u);
}

TEST(SearchEngine, UpdateAndRemoveKeepTheCacheCurrent) {
    Fixture f;
    FileRecord r = named("/a/x.pdf", "", "Studio Verde");
    r.embedding = FileRecord::encode(axis(1));
    // Keeps the stored copy, whose id update() needs to place the record in the cache.
    r = f.store(r);
    f.engine.update(r);
    f.engine.update(named("/a/unsaved.pdf"));  // no id: ignored
    EXPECT_EQ(f.engine.count(), 1u);
    const Instant now = rome.startOfDay(2025, 5, 1);
    // The sender became known to the parser through update() alone, as there was no reload before
    // this query.
    EXPECT_EQ(f.engine.parse("verde", now).filters.size(), 1u);
    EXPECT_FLOAT_EQ((*f.run({}, {}, axis(1)))[0].score, 1.0f);
    // A hit carries the slimmed record.
    EXPECT_FALSE((*f.run({}))[0].file.embedding);

    // Updating with no embedding must also discard the cached vector. Otherwise the score below
    // would stay at 1; the record itself remains a hit, with score 0.
    r.embedding.reset();
    f.engine.update(r);
    EXPECT_FLOAT_EQ((*f.run({}, {}, axis(1)))[0].score, 0.0f);
    f.engine.remove(*r.id);
    // An id the cache doesn't hold is ignored and leaves the count as it is.
    f.engine.remove(12345);
    EXPECT_TRUE(f.run({})->empty());
    EXPECT_EQ(f.engine.count(), 0u);
}

TEST(SearchEngine, SlimsLongTexts) {
    Fixture f;
    FileRecord r = named("/a/x.pdf");
    std::string text;
    // The letter takes more than one byte in UTF-8, so 3,000 graphemes can be told apart from
    // 3,000 bytes. The text is 100 graphemes over the limit.
    for (int i = 0; i < 3100; ++i) text += "è";
    r.text = text;
    r.embedding = FileRecord::encode(axis(0));
    f.engine.update(f.store(r));
    const auto hits = f.run({});
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(text::graphemeCount((*hits)[0].file.text), 3000u);
    // A hit whose record has no id reports -1 instead of reading an empty optional.
    EXPECT_EQ(SearchHit{FileRecord{}}.id(), -1);
}

TEST(SearchEngine, HitsShowTheLibrarysRowsAndNothingItNoLongerHolds) {
    // The cache keeps only what searching reads: a hit's record is read from the library when
    // the search ends, so a row renamed behind the engine's back shows its new name, and a row
    // deleted the same way is no longer a hit.
    Fixture f;
    const FileRecord kept = f.store(named("/a/tenuto.pdf", "fattura"));
    f.store(named("/a/cancellato.pdf", "fattura"));
    ASSERT_TRUE(f.engine.reload().ok());
    // Both rows are hits at first, which shows that the cache held them before the library changed
    // without it.
    ASSERT_EQ(f.run({"fattura"})->size(), 2u);
    ASSERT_TRUE(f.library->removeFile("/a/cancellato.pdf").ok());
    ASSERT_TRUE(f.library->updatePath("/a/tenuto.pdf", "/a/rinominato.pdf").ok());
    EXPECT_EQ(f.paths(f.run({}, {QueryFilter::ofFileKind(FileKind::document, "Documenti")})),
              std::vector<std::string>{"/a/rinominato.pdf"});
    const auto hits = f.run({}, {}, std::nullopt, {}, 30);
    ASSERT_EQ(hits->size(), 1u);
    // The new path belongs to the same row: the rename changes the path and leaves the id alone.
    EXPECT_EQ((*hits)[0].id(), *kept.id);
}

TEST(SearchEngine, ReloadBuildsInterpreterFromLibrary) {
    Fixture f;
    FileRecord r = named("/a/x.pdf", "", "Enel Energia");
    r.place = "Reggio Emilia";
    f.store(r);
    ASSERT_TRUE(f.engine.reload().ok());
    const auto q = f.engine.parse("enel reggio emilia", rome.startOfDay(2025, 5, 1));
    std::vector<std::string> labels;
    for (const auto& filter : q.filters) labels.push_back(filter.label);
    // The city comes before the sender although the query names them the other way round, and the
    // sender's label is the short «Enel», not the full stored name.
    EXPECT_EQ(labels, (std::vector<std::string>{"Reggio Emilia", "Enel"}));
}

TEST(SearchEngine, HostileQueriesNeverFail) {
    Fixture f;
    f.store(named("/a/fattura.pdf", "fattura enel"));
    ASSERT_TRUE(f.engine.reload().ok());
    const Instant now = rome.startOfDay(2025, 5, 1);
    // Covers quotes, operators, prefixes and column syntax of full-text queries, broken UTF-8,
    // other scripts and a very long word. The explicit length of 12 keeps the text after the NUL
    // (7 + 1 + 4 bytes), which a plain C string would lose.
    const std::vector<std::string> texts{"\"",       "\"fattura", "fattura AND enel", "NEAR(fattura enel)",
                                         "fatt*",    "^fattura",  "details:enel",     std::string("fattura\0enel", 12),
                                         "\xff\xfe", "😀",         "فاتورة",           std::string(10000, 'f'),
                                         "- OR -"};
    for (const auto& t : texts) {
        auto hits = f.engine.search(f.engine.parse(t, now), std::nullopt, {}, 30);
        EXPECT_TRUE(hits.ok()) << t;
    }
    // Skips the parser, so these tokens reach the keyword search just as they are written.
    ParsedQuery raw;
    raw.freeWords = {"\"", "AND", "NOT", "*", "(", "col:x", std::string(1, '\0')};
    EXPECT_TRUE(f.engine.search(raw, std::nullopt, {}, 30).ok());
}

TEST(SearchEngine, ConcurrentUpdatesAndSearchesStayConsistent) {
    Fixture f;
    std::vector<FileRecord> stored;
    for (int i = 0; i < 200; ++i) {
        FileRecord r = named("/a/" + std::to_string(i) + ".pdf", "parola");
        // Vectors lie on one of eight axes, so against axis 0 a whole record scores exactly 1 or
        // 0. Any other value would mean that a search had seen a half-written vector.
        r.embedding = FileRecord::encode(axis(static_cast<size_t>(i % 8)));
        stored.push_back(f.store(r));
    }
    ASSERT_TRUE(f.engine.reload().ok());
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        for (int round = 0; round < 20; ++round)
            for (auto& r : stored) {
                f.engine.update(r);
                // In rounds 0, 5, 10 and 15 each record leaves the cache right after its update,
                // so searches also meet records that come and go.
                if (round % 5 == 0) f.engine.remove(*r.id);
            }
        stop = true;
    });
    while (!stop) {
        auto hits = f.run({}, {}, axis(0), {}, 500);
        ASSERT_TRUE(hits.ok());
        for (const auto& h : *hits) ASSERT_TRUE(h.score == 0.0f || h.score == 1.0f);
    }
    writer.join();
    // After the join nothing else writes, so updating once more must leave each of the 200 records
    // in the cache exactly once, with no duplicates and no gaps.
    for (auto& r : stored) f.engine.update(r);
    EXPECT_EQ(f.run({}, {}, std::nullopt, {}, 500)->size(), 200u);
}

TEST(SearchEngine, MentionFiltersFollowUpdates) {
    // Mention results are remembered between searches; a changed record must be tested again.
    Fixture f;
    FileRecord r = f.store(named("/a/gita.jpg", "una gita al mare"));
    FileRecord other = f.store(named("/a/altro.jpg", "niente"));
    ASSERT_TRUE(f.engine.reload().ok());
    const QueryFilter siena = QueryFilter::ofCity("siena", "Siena");
    // This search comes first on purpose: it makes the engine remember that neither record
    // mentions the city.
    EXPECT_TRUE(f.run({}, {siena})->empty());
    r.details = "una gita a Siena";
    // Only the cache gets the new details, the library row keeps the old ones. The hit below
    // therefore shows that mentions are tested on cached text.
    f.engine.update(r);
    EXPECT_EQ(f.paths(f.run({}, {siena})), std::vector<std::string>{"/a/gita.jpg"});
    other.summary = "Siena di notte";
    f.engine.update(other);
    // The second record's earlier negative answer must be dropped as well, while the first one's
    // positive answer stays valid.
    EXPECT_EQ(f.run({}, {siena})->size(), 2u);
    f.engine.remove(*r.id);
    EXPECT_EQ(f.paths(f.run({}, {siena})), std::vector<std::string>{"/a/altro.jpg"});
}

TEST(SearchEngine, LargeCacheSplitAcrossWorkersGivesTheSameAnswer) {
    // Enough records for the scan to run on several threads: the merged answer must equal the
    // one a single pass would give (newest first, best first, nothing lost at range borders).
    Fixture f;
    std::vector<FileRecord> records;
    const int total = 40000;
    for (int i = 0; i < total; ++i) {
        // The rare word falls on multiples of 9,973 below 40,000, which are 0, 9973, 19946, 29919
        // and 39892: five records spread over the whole range.
        FileRecord r = named("/a/" + std::to_string(i) + ".jpg", i % 9973 == 0 ? "rarissimo" : "comune");
        r.kind = i % 2 ? FileKind::photo : FileKind::document;
        r.fileDate = instant(1600000000 + i);
        // On axis 0 the length grows from 0.5 to just under 1.5 with i, so later records are more
        // similar. The others lie on other axes and score 0 against it.
        r.embedding = FileRecord::encode(
            axis(static_cast<size_t>(i % 8), i % 8 == 0 ? 0.5f + static_cast<float>(i) / total : 0.1f));
        records.push_back(r);
    }
    ASSERT_TRUE(f.library->upsertAll(records).ok());
    ASSERT_TRUE(f.engine.reload().ok());
    EXPECT_EQ(f.engine.count(), static_cast<size_t>(total));  // read in several pages
    const auto photos = f.run({}, {QueryFilter::ofFileKind(FileKind::photo, "Foto")}, std::nullopt, {}, 30);
    // Photos have odd numbers and dates rise with i, so the list runs 39999, 39997 and so on down
    // to 39941.
    ASSERT_EQ(photos->size(), 30u);
    for (size_t i = 0; i < photos->size(); ++i)
        EXPECT_EQ((*photos)[i].file.path, "/a/" + std::to_string(total - 1 - 2 * static_cast<int>(i)) + ".jpg");
    std::vector<std::string> rare = f.paths(f.run({"rarissimo"}));
    // The order among equal matches is not under test. Sorting is by characters, which is why 9973
    // comes last.
    std::sort(rare.begin(), rare.end());
    EXPECT_EQ(rare,
              (std::vector<std::string>{"/a/0.jpg", "/a/19946.jpg", "/a/29919.jpg", "/a/39892.jpg", "/a/9973.jpg"}));
    // By similarity: the records on axis 0 with the largest lengths come first.
    const auto similar = f.run({}, {}, axis(0), {}, 5);
    ASSERT_EQ(similar->size(), 5u);
    // The largest multiple of 8 below 40,000 is 39992; the next ones follow in steps of 8 down to
    // 39960.
    for (size_t i = 0; i < similar->size(); ++i)
        EXPECT_EQ((*similar)[i].file.path, "/a/" + std::to_string(39992 - 8 * static_cast<int>(i)) + ".jpg");
}

TEST(SearchEngine, FindsHomeFolderFilesTheWayPeopleAskForThem) {
    Fixture f;
    FileRecord trip = named("/foto/IMG_1.jpg");
    trip.kind = FileKind::photo;
    trip.category = FileCategory::photos;
    // The stored place and the query spell the city differently, and the filter has to bring the
    // two together.
    trip.place = "Reggio nell'Emilia";
    f.store(trip);
    FileRecord chat = named("/foto/IMG-20240305-WA0001.jpg", "ricevute su WhatsApp");
    chat.kind = FileKind::photo;
    chat.category = FileCategory::photos;
    f.store(chat);
    f.store(named("/doc/contratto d'affitto.pdf"));
    // Decoys that share nothing with the contract query except the letters of their extension.
    for (int i = 0; i < 5; ++i) f.store(named("/doc/estratto conto " + std::to_string(i) + ".pdf"));
    ASSERT_TRUE(f.engine.reload().ok());
    const Instant now = rome.startOfMonth(2025, 5);
    // Goes through the parser, unlike Fixture::run, so these checks cover the wording of a
    // sentence as well as the search.
    auto find = [&](const char* sentence) {
        return f.paths(f.engine.search(f.engine.parse(sentence, now), {}, {}, 30));
    };

    EXPECT_EQ(find("le foto di Reggio Emilia"), std::vector<std::string>{"/foto/IMG_1.jpg"});
    EXPECT_EQ(find("le foto ricevute su WhatsApp"), std::vector<std::string>{"/foto/IMG-20240305-WA0001.jpg"});
    // «d» of «d'affitto» is in every «.pdf» name: without it only the contract is found.
    EXPECT_EQ(find("il contratto d'affitto"), std::vector<std::string>{"/doc/contratto d'affitto.pdf"});
}

TEST(SearchEngine, CommonWordsRankTheNewestFilesByTheirDates) {
    // A home folder indexed newest first: the oldest documents have the highest ids and the
    // strongest matches, and must still give way to the newest 5,000. Their dates are the
    // months written in them, which only the display date knows.
    Fixture f;
    std::vector<FileRecord> records;
    const int64_t total = Library::keywordCandidateCap + 50;
    for (int64_t i = 0; i < total; ++i) {
        // The last 50 records are the old ones. All have the same file date from the sample, so
        // only docDate can tell old from new.
        const bool old = i >= Library::keywordCandidateCap;
        FileRecord r = named("/doc/" + std::to_string(i) + ".pdf", old ? "reggio reggio reggio" : "reggio");
        r.docDate = old ? "2001-01" : "2024-05";
        records.push_back(r);
    }
    ASSERT_TRUE(f.library->upsertAll(records).ok());
    ASSERT_TRUE(f.engine.reload().ok());
    const auto hits = f.run({"reggio"});
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 30u);
    // Ids follow insertion order in a fresh library, so one above the cap belongs to an old
    // document that displaced a newer one.
    for (const SearchHit& hit : *hits) EXPECT_LE(hit.id(), Library::keywordCandidateCap) << hit.file.path;
}

}  // namespace

namespace {

TEST(SearchEngine, FiltersApplyBeforeTheCutToTheNewestMatches) {
    // Thousands of newer Google invoices match every word; the four of October 2019 say so only
    // in their text, so only the keyword search finds them, and it must not cut them as older
    // than the newest 5,000 before the period filter keeps only them. Past 20,000 matches the
    // keyword search no longer reads every match with its date: both ways are tried.
    for (const int64_t newer : {Library::keywordCandidateCap + 200, int64_t{20'200}}) {
        SCOPED_TRACE(newer);
        // A new library for each size, so the rows of the first pass don't count in the second.
        Fixture f;
        std::vector<FileRecord> records;
        // The same text for all invoices makes them equal matches for the words; only month,
        // sender and path differ.
        auto invoice = [](const std::string& path, const std::string& month, std::optional<std::string> sender) {
            FileRecord r = named(path, "", std::move(sender));
            r.text = "Fattura n. 12 emessa da Google Ireland Ltd per servizi cloud";
            r.category = FileCategory::invoices;
            r.docType = DocumentType::invoice;
            r.docDate = month;
            return r;
        };
        for (int64_t i = 0; i < newer; ++i)
            records.push_back(invoice("/doc/nuova " + std::to_string(i) + ".pdf",
                                      "2024-0" + std::to_string(1 + i % 9), "Google Ireland"));
        // No sender is set, so these four can't be found through the sender's name, only through
        // the text.
        for (int i = 0; i < 4; ++i)
            records.push_back(invoice("/doc/scansione " + std::to_string(i) + ".pdf", "2019-10", std::nullopt));
        ASSERT_TRUE(f.library->upsertAll(records).ok());
        ASSERT_TRUE(f.engine.reload().ok());
        const ParsedQuery parsed = f.engine.parse("la fattura Google di ottobre 2019", rome.startOfMonth(2025, 5));
        // Without free words the query would run on filters alone and the keyword cut would never
        // be exercised.
        ASSERT_FALSE(parsed.freeWords.empty());
        std::vector<std::string> found = f.paths(f.engine.search(parsed, {}, {}, 30));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"/doc/scansione 0.pdf", "/doc/scansione 1.pdf",
                                                    "/doc/scansione 2.pdf", "/doc/scansione 3.pdf"}));
    }
}

}  // namespace

namespace {

// Never reloads before the searches, so whatever is found comes straight from the library through
// searchLibrary().
TEST(SearchEngine, TheLibraryAnswersAloneBeforeTheCacheIsLoaded) {
    Fixture f;
    FileRecord old = named("/doc/vecchia.pdf", "contratto luce");
    old.docDate = "2019-10";
    FileRecord recent = named("/doc/recente.pdf", "contratto gas");
    recent.docDate = "2024-03";
    FileRecord photo = named("/foto/mare.jpg");
    photo.kind = FileKind::photo;
    photo.category = FileCategory::photos;
    FileRecord failed = named("/doc/rotta.pdf", "contratto");
    failed.status = FileRecord::Status::failed;
    for (const FileRecord& r : {old, recent, photo, failed}) f.store(r);
    ASSERT_FALSE(f.engine.loaded());
    const Instant now = rome.startOfMonth(2025, 5);
    auto find = [&](const char* sentence, std::set<std::string> removed = {}) {
        std::vector<std::string> out;
        auto hits = f.engine.searchLibrary(f.engine.parse(sentence, now), removed, 30);
        EXPECT_TRUE(hits.ok());
        if (hits.ok())
            for (const auto& h : *hits) out.push_back(h.file.path);
        return out;
    };
    using Paths = std::vector<std::string>;
    EXPECT_EQ(find("contratto di ottobre 2019"), Paths{"/doc/vecchia.pdf"}) << "keyword matches, filtered";
    // The old file has both words and the recent one only «contratto», so the older comes first:
    // here matches outweigh dates.
    EXPECT_EQ(find("contratto luce"), (Paths{"/doc/vecchia.pdf", "/doc/recente.pdf"}))
        << "ranked, never a failed file";
    EXPECT_EQ(find("le foto"), Paths{"/foto/mare.jpg"}) << "filters alone read the newest rows";
    EXPECT_TRUE(find("zanzariera").empty());
    ASSERT_TRUE(f.engine.reload().ok());
    EXPECT_TRUE(f.engine.loaded());
}

TEST(SearchEngine, ChangesMadeWhileAReloadRunsAreNotLost) {
    // The reload is held after reading the library; what changes meanwhile must be in the
    // cache it puts in place, as it would be had the change come after.
    Fixture f;
    const FileRecord kept = f.store(named("/doc/resta.pdf", "alfa"));
    const FileRecord gone = f.store(named("/doc/va.pdf", "alfa"));
    // The first promise tells the test that the library has been read, the second lets the reload
    // go on. A promise can be set only once, so the hook is good for a single reload.
    std::promise<void> reading, release;
    f.engine.setBeforeTakeover([&] {
        reading.set_value();
        release.get_future().wait();
    });
    std::thread load([&] { ASSERT_TRUE(f.engine.reload().ok()); });
    // Without this wait the changes could land before the library is read, and the test would pass
    // without meeting the case it is for.
    reading.get_future().wait();
    ASSERT_TRUE(f.library->removeFile(gone.path).ok());
    // What the reload has read still contains this record, so the removal has to be applied again
    // when the new cache takes over.
    f.engine.remove(*gone.id);
    FileRecord renamed = kept;
    renamed.details = "beta";
    // Same path, new details: the version already read is stale and must not overwrite this one.
    f.engine.update(*f.library->upsert(renamed));
    const FileRecord added = f.store(named("/doc/nuovo.pdf", "beta"));
    f.engine.update(added);
    release.set_value();
    load.join();

    // The changed record and the added one. A count of 3 would mean that the deleted record came
    // back.
    EXPECT_EQ(f.engine.count(), 2u);
    std::vector<std::string> beta = f.paths(f.run({"beta"}));
    std::sort(beta.begin(), beta.end());
    EXPECT_EQ(beta, (std::vector<std::string>{"/doc/nuovo.pdf", "/doc/resta.pdf"}));
    // One «alfa» record was deleted and the other now says «beta», so a hit here would come from
    // the outdated read.
    EXPECT_TRUE(f.paths(f.run({"alfa"})).empty());
}

}  // namespace
