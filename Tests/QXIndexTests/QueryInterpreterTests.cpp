/*
 * Feeds Italian and English search sentences to the query interpreter and checks the filters,
 * their order and the words left for full-text search. Most tests share one set of known sources
 * and cities and the Rome calendar, and pass the current time in explicitly, so results never
 * depend on the machine's clock. A sentence goes through parse, and the returned filters are
 * compared whole or by label. Later tests cover zone boundaries, filter equality and colours, the
 * word tables, slugs, odd input and the matching of city names.
 */
#include "QXIndex/QueryInterpreter.h"

#include "SampleRecords.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {

const Calendar rome = Calendar::withTimeZone("Europe/Rome");

// Counts twelve elapsed hours from local midnight, which is noon on the dates used here because no
// clock change falls on them. Midday also keeps the calendar date the same in Rome and in UTC.
Instant localNoon(int year, int month, int day) {
    return rome.startOfDay(year, month, day) + std::chrono::hours(12);
}

// Milano is listed both as a source and as a city. The sentence "milano" gives one filter and no
// free word, as a city does, whereas a matched source such as "telepass" stays among the free
// words.
QueryInterpreter interpreter() {
    // Senders arrive as single words, as the search engine splits them.
    return QueryInterpreter({"Google", "studio", "verde", "Milano", "Telepass"},
                            {"Siena", "Reggio Emilia", "Milano", "Città di Castello", "L'Aquila", "La Spezia"}, rome);
}

// Keeps the order of the filters, so comparing the result also checks their sequence.
std::vector<std::string> labels(const ParsedQuery& q) {
    std::vector<std::string> out;
    for (const auto& f : q.filters) out.push_back(f.label);
    return out;
}

TEST(QueryInterpreter, WorkedExample) {
    const ParsedQuery q = interpreter().parse("la fattura Google di aprile", localNoon(2025, 5, 15));
    ASSERT_EQ(q.filters.size(), 3u);
    // The month has no year of its own, so it takes the latest April not after the given time: May
    // 2025 gives April 2025. The end is the start of the next month. The period comes first
    // although it is named last in the sentence.
    EXPECT_EQ(q.filters[0],
              QueryFilter::ofPeriod(rome.startOfMonth(2025, 4), rome.startOfMonth(2025, 5), "Aprile 2025"));
    // Rome is two hours ahead of UTC in April, so local midnight on the 1st falls on the evening
    // of 31 March.
    EXPECT_EQ(text::formatInstant(q.filters[0].start), "2025-03-31 22:00:00.000");
    EXPECT_EQ(q.filters[1], QueryFilter::ofCategory(FileCategory::invoices, "Fatture e ricevute"));
    EXPECT_EQ(q.filters[2], QueryFilter::ofSource("google", "Google"));
    // Words that made a category or source filter are still searched as text; the month and the
    // stop words "la" and "di" are not.
    EXPECT_EQ(q.freeWords, (std::vector<std::string>{"fattura", "google"}));
    EXPECT_EQ(q.original, "la fattura Google di aprile");
}

TEST(QueryInterpreter, SentencesToFiltersAndFreeWords) {
    struct Case {
        const char* text;
        // Decides the year of a month named alone: in March 2025 "dicembre" means 2024, while
        // "marzo", already begun, means 2025.
        Instant now;
        std::vector<std::string> labels;
        std::vector<std::string> freeWords;
    };
    const Instant may2025 = localNoon(2025, 5, 15);
    const Instant march2025 = localNoon(2025, 3, 10);
    // Rows pin what happens when readings compete. A number is no year if a currency follows it or
    // if it lies out of range, as 1989 and 2101 do. "last year" beats a written year, so "marzo
    // 2022 last year" gives March 2024. Of two months the later one in the sentence wins; of two
    // file kinds the first wins and the other stays a free word.
    const std::vector<Case> cases{
        {"", may2025, {}, {}},
        {"?!... ,,", may2025, {}, {}},
        {"fatture 2023", may2025, {"2023", "Fatture e ricevute"}, {"fatture"}},
        {"2023 euro", may2025, {}, {"2023", "euro"}},
        {"20230", may2025, {}, {"20230"}},
        {"1989 2101", may2025, {}, {"1989", "2101"}},
        {"foto screenshot", may2025, {"Foto"}, {"screenshot"}},
        {"screenshot dell'anno scorso", may2025, {"2024", "Screenshot"}, {}},
        {"marzo 2022 last year", may2025, {"Marzo 2024"}, {}},
        {"dicembre", march2025, {"Dicembre 2024"}, {}},
        {"marzo", march2025, {"Marzo 2025"}, {}},
        {"gennaio aprile", may2025, {"Aprile 2025"}, {}},
        {"regno unito", may2025, {"Regno Unito"}, {"unito"}},
        {"stati uniti", may2025, {}, {"stati", "uniti"}},
        {"foto reggio emilia", may2025, {"Foto", "Reggio Emilia"}, {}},
        {"milano", may2025, {"Milano"}, {}},
        {"telepass telepass", may2025, {"Telepass"}, {"telepass", "telepass"}},
        {"april 2024", may2025, {"Aprile 2024"}, {}},
        {"le foto di Siena", may2025, {"Foto", "Siena"}, {}},
        {"foto a Città di Castello in Italia", may2025, {"Foto", "Citta Di Castello", "Italia"}, {}},
        {"italia", may2025, {"Italia"}, {}},
        {"documenti pdf", may2025, {"Documenti"}, {"pdf"}},
        {"gen", may2025, {"Gennaio 2025"}, {}},
        {"may", may2025, {"Maggio 2025"}, {}},
        {"studio verde", may2025, {"Studio", "Verde"}, {"studio", "verde"}},
        {"ricevute bollette", may2025, {"Fatture e ricevute"}, {"ricevute", "bollette"}},
        {"dove è la mia ricevuta del mese", may2025, {"Fatture e ricevute"}, {"ricevuta"}},
        {"foto 2024 usd", may2025, {"Foto"}, {"2024", "usd"}},
        // Letters left by elisions are no words.
        {"il contratto d'affitto", may2025, {}, {"contratto", "affitto"}},
        {"l'estratto di un'altra banca", may2025, {}, {"estratto", "altra", "banca"}},
        // Only documents are invoices: beside a photo or screenshot kind the category goes.
        {"le foto ricevute su WhatsApp", may2025, {"Foto"}, {"ricevute", "whatsapp"}},
        {"ricevute screenshot", may2025, {"Screenshot"}, {"ricevute"}},
        {"documenti ricevute", may2025, {"Documenti", "Fatture e ricevute"}, {"ricevute"}},
        // Cities as people say them.
        {"le foto di Reggio Emilia", may2025, {"Foto", "Reggio Emilia"}, {}},
        {"foto reggio nell'emilia", may2025, {"Foto", "Reggio Emilia"}, {}},
        {"gita all'Aquila", may2025, {"Aquila"}, {"gita", "all"}},
        {"spezia", may2025, {"Spezia"}, {}},
    };
    // One interpreter serves all rows, so a sentence that left something behind would disturb the
    // rows after it.
    const QueryInterpreter qi = interpreter();
    for (const Case& c : cases) {
        const ParsedQuery q = qi.parse(c.text, c.now);
        // The sentence is printed on failure, since the row could not be told from the line
        // number.
        EXPECT_EQ(labels(q), c.labels) << c.text;
        EXPECT_EQ(q.freeWords, c.freeWords) << c.text;
        EXPECT_EQ(q.original, c.text);
    }
}

TEST(QueryInterpreter, PeriodsAreLocalMonthsAndYears) {
    const QueryInterpreter qi = interpreter();
    // Whole year 2024 in Rome: from 2023-12-31 23:00 UTC to 2024-12-31 23:00 UTC.
    const ParsedQuery year = qi.parse("2024", localNoon(2025, 1, 1));
    ASSERT_EQ(year.filters.size(), 1u);
    EXPECT_EQ(text::formatInstant(year.filters[0].start), "2023-12-31 23:00:00.000");
    EXPECT_EQ(text::formatInstant(year.filters[0].end), "2024-12-31 23:00:00.000");
    // March holds the change to summer time: it is an hour shorter.
    const ParsedQuery march = qi.parse("marzo 2024", localNoon(2025, 1, 1));
    // 31 days make 744 hours, less the skipped one: 743. A period computed by adding fixed days
    // would fail here.
    EXPECT_EQ(march.filters[0].end - march.filters[0].start, std::chrono::hours(31 * 24 - 1));
    // "now" is read in the interpreter's zone: 31 Jan 23:30 UTC is already February in Rome,
    // so «febbraio» is this year's February, not last year's.
    const Instant lateJanuaryUtc = Instant(std::chrono::seconds(1738366200));  // 2025-01-31 23:30 UTC
    EXPECT_EQ(labels(qi.parse("febbraio", lateJanuaryUtc)), std::vector<std::string>{"Febbraio 2025"});
    const QueryInterpreter utc({}, {}, Calendar::withTimeZone("UTC"));
    // In UTC the same instant is still 31 January, so February 2025 lies ahead and the previous
    // year's is taken.
    EXPECT_EQ(labels(utc.parse("febbraio", lateJanuaryUtc)), std::vector<std::string>{"Febbraio 2024"});
    // A zone whose clocks skipped midnight: the month starts at the first instant that exists.
    const QueryInterpreter santiago({}, {}, Calendar::withTimeZone("America/Santiago"));
    const ParsedQuery september = santiago.parse("settembre 2022", localNoon(2025, 1, 1));
    // Santiago was four hours behind UTC on that date, so its local midnight is 04:00 UTC.
    EXPECT_EQ(text::formatInstant(september.filters[0].start), "2022-09-01 04:00:00.000");
}

TEST(QueryInterpreter, FiltersCompareByPayloadAndLabel) {
    const QueryFilter a = QueryFilter::ofCity("siena", "Siena");
    EXPECT_EQ(a, QueryFilter::ofCity("siena", "Siena"));
    // Payload and label are the same; only the kind of filter differs, and that is enough to make
    // them unequal.
    EXPECT_NE(a, QueryFilter::ofSource("siena", "Siena"));
    EXPECT_EQ(a.id(), "Siena");
    // Equal filters must hash alike, or unordered containers would hold the same filter twice.
    EXPECT_EQ(std::hash<QueryFilter>{}(a), std::hash<QueryFilter>{}(QueryFilter::ofCity("siena", "Siena")));
    struct Case {
        QueryFilter filter;
        FileCategory color;
    };
    // Filters other than kinds and categories borrow a category's colour: periods that of
    // screenshots, countries and cities that of photos, sources that of other files.
    const Case cases[] = {
        {QueryFilter::ofFileKind(FileKind::document, "Documenti"), FileCategory::documents},
        {QueryFilter::ofFileKind(FileKind::photo, "Foto"), FileCategory::photos},
        {QueryFilter::ofFileKind(FileKind::screenshot, "Screenshot"), FileCategory::screenshots},
        {QueryFilter::ofFileKind(FileKind::other, "Altro"), FileCategory::other},
        {QueryFilter::ofCategory(FileCategory::invoices, "Fatture e ricevute"), FileCategory::invoices},
        {QueryFilter::ofPeriod({}, {}, "2024"), FileCategory::screenshots},
        {QueryFilter::ofCountry("IT", "Italia"), FileCategory::photos},
        {a, FileCategory::photos},
        {QueryFilter::ofSource("google", "Google"), FileCategory::other},
    };
    for (const Case& c : cases) EXPECT_EQ(c.filter.colorCategory(), c.color) << c.filter.label;
}

TEST(QueryInterpreter, WordTablesHaveTheirSizes) {
    // The sum comes to 57. A word added to one of these tables makes its count fail, so table and
    // number must change together.
    EXPECT_EQ(QueryInterpreter::stopWords().size(), 36u + 23u - 2u);
    EXPECT_EQ(QueryInterpreter::invoiceWords().size(), 12u);
    EXPECT_EQ(QueryInterpreter::kindWords().size(), 17u);
    EXPECT_EQ(QueryInterpreter::months().size(), 31u);
    EXPECT_EQ(QueryInterpreter::countries().size(), 27u);
    // The two adjacent literals join into "marzo", the key of month 3.
    EXPECT_EQ(QueryInterpreter::months().at("mar"
                                            "zo"),
              3);
    // The short form "mar" is no key, although "gen" is read as January in the sentences above.
    EXPECT_FALSE(QueryInterpreter::months().count("mar"));
}

TEST(QueryInterpreter, KnownWordsAreSlugged) {
    QueryInterpreter qi({"", "—", "Studio Verde"}, {"", "Reggio nell'Emilia"}, rome);
    // The empty text and the lone dash leave no slug and are dropped, so neither can match a
    // sentence.
    EXPECT_EQ(qi.knownSources(), (std::unordered_set<std::string>{"studio-verde"}));
    EXPECT_EQ(qi.knownCities(), (std::set<std::string>{"reggio-nell-emilia"}));
    qi.addKnownCity("Bolzano");
    // All three words equal the stored slug, so the label keeps "Nell". The cities follow the
    // sentence, not the sorted set, where Bolzano would come first.
    EXPECT_EQ(labels(qi.parse("reggio nell emilia e bolzano", localNoon(2025, 5, 1))),
              (std::vector<std::string>{"Reggio Nell Emilia", "Bolzano"}));
}

TEST(QueryInterpreter, HostileTextNeverBreaksTheParse) {
    const QueryInterpreter qi = interpreter();
    // The length 14 is given because a plain literal would end at the null byte: 7 letters, the
    // null and 6 letters.
    const std::vector<std::string> texts{std::string("fattura\0google", 14),
                                         "\xff\xfe\xfd",
                                         "😀 foto 🇮🇹",
                                         "فاتورة أبريل",
                                         "\"AND\" OR NEAR(x y) * ^ a:b",
                                         std::string(10000, 'a'),
                                         std::string(5000, '-'),
                                         "2024 " + std::string(3000, '9')};
    for (const auto& t : texts) {
        const ParsedQuery q = qi.parse(t, localNoon(2025, 5, 15));
        // The text must come back byte for byte, even when it is not valid UTF-8.
        EXPECT_EQ(q.original, t);
    }
    // The null byte separates words like a space, and what follows it is not lost.
    EXPECT_EQ(qi.parse(std::string("fattura\0google", 14), localNoon(2025, 5, 15)).freeWords,
              (std::vector<std::string>{"fattura", "google"}));
}

TEST(QueryInterpreter, CitiesAreFoundByTheirWordsLessStopWords) {
    // Stored as GeoNames writes it, asked for as people say it.
    const QueryInterpreter qi({}, {"Reggio nell'Emilia", "L'Aquila"}, rome);
    const Instant now = localNoon(2025, 5, 15);
    const ParsedQuery q = qi.parse("le foto di Reggio Emilia", now);
    ASSERT_EQ(q.filters.size(), 2u);
    // The filter carries the stored slug, which identifies the city, while the label shows the
    // shorter form that matched.
    EXPECT_EQ(q.filters[1], QueryFilter::ofCity("reggio-nell-emilia", "Reggio Emilia"));
    EXPECT_TRUE(q.freeWords.empty());
    EXPECT_EQ(qi.parse("aquila", now).filters, (std::vector{QueryFilter::ofCity("l-aquila", "Aquila")}));
    // Two spellings of one city make one filter, for the spelling equal to the key.
    QueryInterpreter both({}, {"Reggio nell'Emilia", "Reggio Emilia"}, rome);
    // Both names reduce to the key "reggio-emilia", so the sentence matches two stored slugs; the
    // one identical to the key is chosen.
    EXPECT_EQ(both.parse("reggio emilia", now).filters,
              (std::vector{QueryFilter::ofCity("reggio-emilia", "Reggio Emilia")}));
    EXPECT_EQ(both.parse("reggio nell emilia", now).filters.size(), 1u);
    // The stop word "nell" is removed from the slug, which lets the longer and the shorter name
    // meet.
    EXPECT_EQ(QueryInterpreter::cityKey("reggio-nell-emilia"), "reggio-emilia");
    EXPECT_EQ(QueryInterpreter::cityKey("la"), "la");  // nothing left: the slug itself
}

}  // namespace
