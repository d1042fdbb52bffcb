/*
 * These tests pin down two lookups: the nearest town to a coordinate within a distance limit, and
 * the town named by one of the folders in a path. Small inline lists fix the exact rules for
 * parsing, ties, population and wording, while the shipped list is checked against known cities
 * and against an unbounded search. The language comes from a callback, so a test chooses Italian
 * or original names without touching the environment. Only the last test changes the environment,
 * which the whole process shares.
 */
#include "QXReader/CityLocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>

namespace {

using qx::CityLocator;
using qx::Place;

CityLocator::LanguageProvider speaks(std::string language) {
    // The closure keeps its own copy of the string, so the provider stays valid after this
    // function's argument is gone.
    return [language] { return language; };
}

// A small list that shows the loader's rules line by line.
const char* kList =
    "Milan\t45.4643\t9.1895\tIT\t1236837\n"
    "Nice\t43.7031\t7.2661\tFR\t338620\n"
    "Only three fields\t1\t2\n"        // skipped: four fields are needed
    "Bad longitude\t10\tabc\tXX\t5\n"  // skipped
    "\n"
    "Firenze Nord\t43.8\t11.2\tIT\n"       // no population: 0
    "Empty population\t10\t10\tXX\t\n"     // 0
    "Word population\t10\t10\tXX\tmany\n"  // 0
    "Florence\t43.7792\t11.2463\tIT\t349296\textra\tfields\n"
    "Smalltown\t44\t10\tIT\t49999\n"
    "Bigtown\t44.5\t10\tIT\t50000\n"
    "Reggio Emilia\t44.6983\t10.6312\tIT\t171944\n"
    "Springfield\t0\t0\tUS\t100000\n"
    "Springfield\t0\t0.5\tUS\t200000\n"  // same slug, more people: owns the name
    "Twin\t0\t0\tUS\t70000\n"
    "Como\t45.8\t9.08\tIT\t84000\n";

TEST(CityLocator, LoadsOnlyWellFormedLines) {
    auto locator = CityLocator::fromText(kList, speaks("it"));
    // The list has sixteen lines, and three are dropped: the one with three fields, the one with a
    // bad longitude and the blank one. A missing or unreadable population does not drop a line,
    // and neither do extra fields, so thirteen remain.
    EXPECT_EQ(locator.size(), 13u);
}

TEST(CityLocator, MissingListAnswersNothing) {
    // A list that can't be opened must leave a usable, empty locator: construction does not throw,
    // and both lookups answer with no place.
    CityLocator empty(std::filesystem::path("/nonexistent/cities.tsv"), speaks("it"));
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.nearest(45.46, 9.19, 40), std::nullopt);
    EXPECT_EQ(empty.cityInPath("/home/u/Milano/x.jpg"), std::nullopt);
}

TEST(CityLocator, NearestUsesItalianNamesOnlyForItalianOrNoLanguage) {
    struct Case {
        std::string language;
        std::string city;
    };
    // The queried point lies about 1 km from the list's Milan, so only the name can vary between
    // cases. A region suffix such as "_IT" does not stop Italian from matching, and an empty
    // language counts as Italian.
    for (const auto& c : {Case{"it_IT", "Milano"}, Case{"", "Milano"}, Case{"en_US", "Milan"}, Case{"de", "Milan"}}) {
        auto locator = CityLocator::fromText(kList, speaks(c.language));
        EXPECT_EQ(locator.nearest(45.47, 9.2, 40), (Place{c.city, "IT"})) << c.language;
    }
}

TEST(CityLocator, NearestHonoursTheDistanceLimitExactly) {
    // One degree of latitude is 111.2 km in this approximation.
    auto locator = CityLocator::fromText("North\t10\t20\tXX\t5\n", speaks("en"));
    // The query is exactly one degree south of the town, so the distance equals the limit and must
    // still be accepted. Lowering the limit to 111.19 rejects it, a negative limit matches
    // nothing, and infinity removes the limit.
    EXPECT_EQ(locator.nearest(9, 20, 111.2), (Place{"North", "XX"}));
    EXPECT_EQ(locator.nearest(9, 20, 111.19), std::nullopt);
    EXPECT_EQ(locator.nearest(9, 20, -1), std::nullopt);
    EXPECT_EQ(locator.nearest(9, 20, std::numeric_limits<double>::infinity()), (Place{"North", "XX"}));
}

TEST(CityLocator, EqualDistancesGoToTheEarlierLineAcrossGridCells) {
    // Both towns are 0.5 degrees away, in different cells, the later one visited first.
    auto locator = CityLocator::fromText("East\t10.5\t21.0\tXX\t1\nWest\t10.5\t20.0\tXX\t1\n", speaks("en"));
    // On the same latitude, half a degree east and half a degree west are the same distance, so
    // only the tie rule decides. Swapping the two lines below must swap the answer; if the order
    // in which cells are visited decided, one of the two checks would fail.
    EXPECT_EQ(locator.nearest(10.5, 20.5, 100), (Place{"East", "XX"}));
    auto swapped = CityLocator::fromText("West\t10.5\t20.0\tXX\t1\nEast\t10.5\t21.0\tXX\t1\n", speaks("en"));
    EXPECT_EQ(swapped.nearest(10.5, 20.5, 100), (Place{"West", "XX"}));
}

TEST(CityLocator, AbsurdPositionsFindNothing) {
    auto locator = CityLocator::fromText(kList, speaks("en"));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // NaN compares false with everything and infinity has no grid cell, so neither may reach the
    // lookup as an ordinary position. The pole is a valid position, but longitude distances shrink
    // to nothing there, and no listed town is near.
    for (auto [lat, lon] : {std::pair{nan, 9.0}, {45.0, nan}, {inf, 9.0}, {500.0, 9.0}, {45.0, -900.0}, {90.0, 0.0}}) {
        EXPECT_EQ(locator.nearest(lat, lon, 40), std::nullopt) << lat << "," << lon;
    }
}

TEST(CityLocator, GridAgreesWithAFullScanOnTheShippedList) {
    CityLocator locator(CityLocator::resourcePath(), speaks("en"));
    // A fatal check: with a missing or shortened list the comparisons below would mean little, and
    // the message shows which path was tried.
    ASSERT_GT(locator.size(), 30000u) << CityLocator::resourcePath();
    // The reference: the plain linear scan, which the unbounded query performs.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lat(-70, 75), lon(-180, 180), km(1, 300);
    int found = 0;
    for (int i = 0; i < 400; ++i) {
        double a = lat(random), b = lon(random), limit = km(random);
        // Without a limit a non-empty list has a nearest town for any valid position, so this must
        // succeed even in mid-ocean.
        auto everywhere = locator.nearest(a, b, std::numeric_limits<double>::infinity());
        ASSERT_TRUE(everywhere);
        auto bounded = locator.nearest(a, b, limit);
        // Within the limit the two must name the same town; beyond it the grid finds none.
        if (bounded) {
            ++found;
            EXPECT_EQ(*bounded, *everywhere) << a << "," << b;
        }
    }
    // The loop compares only when the bounded search finds something, so a grid that found nothing
    // at all would pass it. Requiring more than 50 hits out of 400 rules that out.
    EXPECT_GT(found, 50);
}

TEST(CityLocator, ShippedListKnowsItalianTowns) {
    CityLocator locator(CityLocator::resourcePath(), speaks("it"));
    EXPECT_EQ(locator.nearest(43.318, 11.331, 40), (Place{"Siena", "IT"}));
    EXPECT_EQ(locator.nearest(41.9, 12.5, 40), (Place{"Roma", "IT"}));
    EXPECT_EQ(locator.nearest(0, -160, 40), std::nullopt);  // open Pacific
    // Two towns stand in one folder name, and the first one is taken. The year folder above it
    // names no town.
    EXPECT_EQ(locator.cityInPath("/home/u/Viaggi/2019/Firenze e Siena/foto.jpg"), (Place{"Firenze", "IT"}));
    EXPECT_EQ(locator.cityInPath("/home/u/Foto/Milano/x.jpg"), (Place{"Milano", "IT"}));
}

TEST(CityLocator, ShippedListHoldsLargeCitiesUnderTheirItalianNames) {
    CityLocator locator(CityLocator::resourcePath(), speaks("it"));
    struct Case {
        double lat, lon;
        Place expected;
    };
    // Each row pairs a position with the Italian name expected for it, also abroad: London's
    // position must give "Londra" with country GB. The shipped list says "Reggio nell'Emilia",
    // while the small list in this test file uses "Reggio Emilia".
    const Case cases[] = {
        {38.1157, 13.3615, {"Palermo", "IT"}},
        {45.4642, 9.1900, {"Milano", "IT"}},
        {41.8933, 12.4829, {"Roma", "IT"}},
        {40.8518, 14.2681, {"Napoli", "IT"}},
        {45.0703, 7.6869, {"Torino", "IT"}},
        {44.4056, 8.9463, {"Genova", "IT"}},
        {44.4949, 11.3426, {"Bologna", "IT"}},
        {43.7696, 11.2558, {"Firenze", "IT"}},
        {41.1171, 16.8719, {"Bari", "IT"}},
        {37.5079, 15.0830, {"Catania", "IT"}},
        {45.4408, 12.3155, {"Venezia", "IT"}},
        {45.4384, 10.9916, {"Verona", "IT"}},
        {44.6983, 10.6312, {"Reggio nell'Emilia", "IT"}},
        {52.5200, 13.4050, {"Berlino", "DE"}},
        {48.1351, 11.5820, {"Monaco di Baviera", "DE"}},
        {48.8566, 2.3522, {"Parigi", "FR"}},
        {51.5072, -0.1276, {"Londra", "GB"}},
        {41.3874, 2.1686, {"Barcellona", "ES"}},
        {40.4168, -3.7038, {"Madrid", "ES"}},
        {38.7223, -9.1393, {"Lisbona", "PT"}},
        {50.0755, 14.4378, {"Praga", "CZ"}},
        {52.2297, 21.0122, {"Varsavia", "PL"}},
        {37.9838, 23.7275, {"Atene", "GR"}},
        {50.8503, 4.3517, {"Bruxelles", "BE"}},
        {47.3769, 8.5417, {"Zurigo", "CH"}},
        // Sections of a city carry the city's name: Tiergarten, Kreuzberg, Sants-Montjuïc,
        // Vicaria and Porto (Naples).
        {52.5167, 13.3667, {"Berlino", "DE"}},
        {52.4997, 13.4034, {"Berlino", "DE"}},
        {41.3726, 2.1546, {"Barcellona", "ES"}},
        {40.8615, 14.2733, {"Napoli", "IT"}},
        {40.8440, 14.2572, {"Napoli", "IT"}},
    };
    // The expected city is added to the message because the loop runs every row through this one
    // line.
    for (const Case& c : cases) EXPECT_EQ(locator.nearest(c.lat, c.lon, 40), c.expected) << c.expected.city;
    // A year after the name must not hide the town.
    EXPECT_EQ(locator.cityInPath("/home/u/Foto/Palermo 2023/x.jpg"), (Place{"Palermo", "IT"}));
}

TEST(CityLocator, FolderNames) {
    auto locator = CityLocator::fromText(kList, speaks("it"));
    struct Case {
        const char* path;
        std::optional<Place> expected;
    };
    // Folders are searched from the innermost outwards, and only the three nearest the file count:
    // in "/Firenze/a/b/c/x.jpg" Firenze is the fourth and is ignored. Nice and Como have well over
    // 50,000 people, so it is the word itself that is refused, not the size. A name glued to a
    // leading dot or a tilde does not match. In "Foto di Bigtown e Milano" the first town wins
    // although Milano is far larger, so population does not rank different names within a folder.
    const Case cases[] = {
        {"/a/b/Nice/x.jpg", std::nullopt},           // ambiguous word
        {"/a/b/Nizza/x.jpg", Place{"Nizza", "FR"}},  // through the Italian alias
        {"/a/b/Como/x.jpg", std::nullopt},
        {"/a/b/Smalltown/x.jpg", std::nullopt},          // 49,999 people
        {"/a/b/Bigtown/x.jpg", Place{"Bigtown", "IT"}},  // 50,000
        {"/a/2023 Reggio Emilia/x.jpg", Place{"Reggio Emilia", "IT"}},
        {"/Firenze/Vacanze/2019/Bigtown trip/x.jpg", Place{"Bigtown", "IT"}},  // innermost wins
        {"/Firenze/a/b/c/x.jpg", std::nullopt},                                // only three folders
        {"/Firenze/a/b/x.jpg", Place{"Firenze", "IT"}},
        {"/a/Firenze/b/x.jpg", Place{"Firenze", "IT"}},
        {"/a/b/.Milan/x.jpg", std::nullopt},
        {"/a/b/Milan~tmp/x.jpg", std::nullopt},
        {"/a/b/c/Milan.jpg", std::nullopt},  // the file name is not a folder
        {"/a/b/Springfield/x.jpg", Place{"Springfield", "US"}},
        {"/a/b/Foto di Bigtown e Milano/x.jpg", Place{"Bigtown", "IT"}},  // leftmost among equals
        {"Milano/x.jpg", Place{"Milano", "IT"}},
        {"x.jpg", std::nullopt},
        {"/a/b/\xFF\xFEMilano/x.jpg", Place{"Milano", "IT"}},  // invalid UTF-8 is a separator
    };
    for (const auto& c : cases) EXPECT_EQ(locator.cityInPath(c.path), c.expected) << c.path;
}

TEST(CityLocator, SharedNameGoesToTheMorePopulousThenTheEarlierTown) {
    auto locator =
        CityLocator::fromText("Twin\t1\t1\tAA\t60000\nTwin\t2\t2\tBB\t90000\nTwin\t3\t3\tCC\t90000\n", speaks("en"));
    // AA comes first but has fewer people, so it loses. BB and CC tie at 90,000, and the earlier
    // line, BB, keeps the name.
    EXPECT_EQ(locator.cityInPath("/x/Twin/a.jpg"), (Place{"Twin", "BB"}));
}

TEST(CityLocator, LongestPhraseWinsInsideAFolder) {
    // The shorter name has fifteen times the population and starts at the same word, so the check
    // passes only if phrase length is weighed before population.
    auto locator = CityLocator::fromText("Reggio\t1\t1\tAA\t900000\nReggio Emilia\t2\t2\tIT\t60000\n", speaks("en"));
    EXPECT_EQ(locator.cityInPath("/x/Reggio Emilia 2020/a.jpg"), (Place{"Reggio Emilia", "IT"}));
}

TEST(CityLocator, SystemLanguageReadsLanguageThenLocaleVariables) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lang;
        std::string expected;
    };
    // "it:en" yields its first entry and beats LANG. LC_ALL set to "C" gives an empty language and
    // ends the search: it must not fall through to the Italian LANG. "C.UTF-8" counts as "C"
    // despite its suffix.
    const Case cases[] = {
        {"it:en", nullptr, "en_US.UTF-8", "it"}, {nullptr, nullptr, "en_US.UTF-8", "en_US.UTF-8"},
        {nullptr, "C", "it_IT.UTF-8", ""},       {nullptr, nullptr, "C.UTF-8", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        // All four variables are cleared before each case, since a value from the previous case or
        // from the user's own session would otherwise decide the result. A null in the table
        // therefore means unset, not empty.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
        if (c.language) setenv("LANGUAGE", c.language, 1);
        if (c.lcAll) setenv("LC_ALL", c.lcAll, 1);
        if (c.lang) setenv("LANG", c.lang, 1);
        EXPECT_EQ(CityLocator::systemFirstLanguage(), c.expected);
    }
    // Clearing once more keeps the outcome independent of which case happens to be last.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
}

}  // namespace
