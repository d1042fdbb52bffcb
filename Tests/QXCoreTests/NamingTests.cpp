/*
 * Pins down the file names built from a card, the hidden facts and the old name. A name joins its
 * parts with underscores and the words inside a part with hyphens; a part without a usable value
 * disappears together with its separator. The tests go from whole names to the steps behind them:
 * cleaning the source, choosing the day, cutting the description, finding version markers and
 * avoiding taken names. The last test covers the opposite direction, judging whether an existing
 * name already says something.
 */
#include "QXCore/NameBuilder.h"
#include "QXCore/NameQuality.h"

#include "QXCoreTests/TestDates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

using namespace qx;
using qxtest::noonUtc;
using V = std::vector<std::string>;

namespace {

// The default card has a valid month, a source with a legal suffix and a description that starts
// with the Italian type word, so one card exercises several cleaning steps.
FileCard billCard(std::optional<std::string> date = "2024-03") {
    FileCard card;
    card.kind = FileKind::document;
    card.source = "Enel Energia S.p.A.";
    card.type = DocumentType::bill;
    card.date = std::move(date);
    card.description = "Bolletta luce marzo";
    return card;
}

// The zone is fixed because it decides which calendar day an instant falls on; 40 is the length
// limit of the description.
NameBuilder italianNames() {
    NameBuilder names(NamingLanguage::italian, 40);
    names.timeZoneID = "Europe/Rome";
    return names;
}

TEST(NameBuilder, DocumentNames) {
    HiddenFacts facts;
    facts.fileDate = noonUtc(2024, 5, 2);
    NameBuilder names = italianNames();
    // The description loses "bolletta" because the type part already says it, leaving
    // "luce-marzo".
    EXPECT_EQ(names.baseName(billCard(), facts, std::nullopt), "2024-03_enel-energia_bolletta_luce-marzo");
    // Only an exact "YYYY-MM" from 1970 to 2100 is a month.
    for (const char* date : {"2024-3", "1969-12", "2024-13", "2024-3-15", "2101-01", "abcd-ef"})
        EXPECT_EQ(names.baseName(billCard(date), facts, std::nullopt), "enel-energia_bolletta_luce-marzo") << date;
    // A complete date is accepted too, but a document name keeps just its month: 2024-03-15 gives
    // 2024-03.
    EXPECT_EQ(names.baseName(billCard("2024-03-15"), facts, std::nullopt), "2024-03_enel-energia_bolletta_luce-marzo");

    NameBuilder english(NamingLanguage::english, 40);
    // The type word is now "bill", so "bolletta" repeats nothing and stays in the description.
    EXPECT_EQ(english.baseName(billCard(), facts, std::nullopt), "2024-03_enel-energia_bill_bolletta-luce-marzo");

    // Without date, source and description the type alone makes the name; the file date of 2 May
    // 2024 is not used as a substitute.
    FileCard id = billCard(std::nullopt);
    id.type = DocumentType::idDocument;
    id.source.reset();
    id.description = "";
    EXPECT_EQ(names.baseName(id, facts, std::nullopt), "documento-identita");
    EXPECT_EQ(english.baseName(id, facts, std::nullopt), "id-document");
}

TEST(NameBuilder, CleanSource) {
    struct Case {
        std::optional<std::string> in;
        const char* out;
    };
    // Legal forms, country or region words and linking words such as "delle" drop out. "BT" and
    // "X" leave nothing while the three-character "A2A" survives, a fourth word is cut, and path
    // characters do not reach the result.
    const Case cases[] = {
        {std::nullopt, ""},
        {"Google Ireland Limited", "google"},
        {"Agenzia delle Entrate", "agenzia-entrate"},
        {"A2A S.p.A.", "a2a"},
        {"BT", ""},
        {"X", ""},
        {"Enel Energia S.p.A.", "enel-energia"},
        {"Amazon EU S.a r.l.", "amazon"},
        {"Rossi Bianchi Verdi Neri", "rossi-bianchi-verdi"},
        {"../../etc", "etc"},
    };
    for (const auto& c : cases) EXPECT_EQ(NameBuilder::cleanSource(c.in), c.out) << c.in.value_or("(none)");
}

TEST(NameBuilder, PhotoAndScreenshotNames) {
    NameBuilder names = italianNames();
    FileCard photo;
    photo.kind = FileKind::photo;
    photo.type = DocumentType::photo;
    photo.source = "Canon";
    photo.description = "Foto di un tramonto";
    HiddenFacts facts;
    facts.fileDate = noonUtc(2020, 1, 1);
    facts.captureDate = noonUtc(2024, 7, 14);
    facts.place = Place{"Città di Castello", "IT"};
    // The capture date wins over the file date, and the camera maker in the source stays out.
    // "Foto di un tramonto" shrinks to "tramonto", and the accent in "Città" is folded to a plain
    // letter.
    EXPECT_EQ(names.baseName(photo, facts, std::nullopt), "2024-07-14_citta-di-castello_tramonto");

    // The date from the name stands in for a missing capture date.
    HiddenFacts named = facts;
    named.captureDate.reset();
    named.nameDate = noonUtc(2023, 12, 31);
    EXPECT_EQ(names.baseName(photo, named, std::nullopt), "2023-12-31_citta-di-castello_tramonto");

    HiddenFacts bare;
    bare.fileDate = noonUtc(2020, 1, 1);
    // A photo with just a file date gets no date at all, unlike the screenshot further down.
    EXPECT_EQ(names.baseName(photo, bare, std::nullopt), "tramonto");
    photo.description = "";
    // With every part empty the builder still returns a usable name, "file".
    EXPECT_EQ(names.baseName(photo, bare, std::nullopt), "file");

    FileCard shot;
    shot.kind = FileKind::screenshot;
    shot.type = DocumentType::settings;
    shot.description = "Impostazioni wifi";
    HiddenFacts shotFacts;
    shotFacts.fileDate = noonUtc(2023, 6, 5);
    // A screenshot does fall back on the file date, and it carries the fixed word "screenshot"
    // instead of its type, settings.
    EXPECT_EQ(names.baseName(shot, shotFacts, std::nullopt), "2023-06-05_screenshot_impostazioni-wifi");
    NameBuilder english(NamingLanguage::english, 40);
    english.timeZoneID = "Europe/Rome";
    shot.source = "Slack Technologies";
    EXPECT_EQ(english.baseName(shot, shotFacts, std::nullopt),
              "2023-06-05_screenshot_slack-technologies_impostazioni-wifi");
}

TEST(NameBuilder, DayFollowsTheCalendarZone) {
    NameBuilder names = italianNames();
    using namespace std::chrono;
    // Rome is one hour ahead of UTC in winter, so 23:30 on 31 December is 00:30 on 1 January
    // there: day, month and year all change.
    Instant lateEvening = sys_days(year{2024} / 12 / 31) + hours(23) + minutes(30);  // UTC
    EXPECT_EQ(names.day(lateEvening), "2025-01-01");
    names.timeZoneID = "UTC";
    EXPECT_EQ(names.day(lateEvening), "2024-12-31");
}

TEST(NameBuilder, DescriptionIsCutByWordsAndLength) {
    NameBuilder names = italianNames();
    HiddenFacts facts;
    facts.fileDate = noonUtc(2024, 1, 1);
    FileCard card;
    card.kind = FileKind::other;
    card.type = DocumentType::other;
    card.description = "alfa beta gamma delta epsilon zeta eta";
    // Five words make 29 characters and "-zeta" would bring them to 34, still under 40, so here
    // the word count stops the description, not its length.
    EXPECT_EQ(names.baseName(card, facts, std::nullopt), "documento_alfa-beta-gamma-delta-epsilon");
    // "alfa-beta-gamma" has 15 characters and fits in 16; adding "-delta" would make 21, so the
    // cut falls between words.
    names.maxDescriptionLength = 16;
    EXPECT_EQ(names.baseName(card, facts, std::nullopt), "documento_alfa-beta-gamma");
    // A single word of 26 letters exceeds the limit and is left out whole, not chopped.
    card.description = "precipitevolissimevolmente";
    EXPECT_EQ(names.baseName(card, facts, std::nullopt), "documento");
    names.maxDescriptionLength = 40;
    // The second "alfa" goes as a repeat, and "Documento" goes because the type part already has
    // it.
    card.description = "alfa alfa beta Documento";
    EXPECT_EQ(names.baseName(card, facts, std::nullopt), "documento_alfa-beta");
}

TEST(NameBuilder, VersionMarkers) {
    // Markers come back in one normal form: the dot in "v1.2" becomes a hyphen, "FINAL" becomes
    // "finale" and "draft" becomes "bozza". Two spellings of one marker count once, as "rev 4 v4"
    // shows.
    EXPECT_EQ(NameBuilder::versionMarkers("Contratto v1.2 FINAL.docx"), (V{"v1-2", "finale"}));
    EXPECT_EQ(NameBuilder::versionMarkers("relazione_v2.docx"), V{});
    EXPECT_EQ(NameBuilder::versionMarkers("bozza draft.pdf"), V{"bozza"});
    EXPECT_EQ(NameBuilder::versionMarkers("piano versione 3.pdf"), V{"v3"});
    EXPECT_EQ(NameBuilder::versionMarkers("piano v 3.pdf"), V{"v3"});
    EXPECT_EQ(NameBuilder::versionMarkers("v2 bozza firmato copia.pdf"), (V{"v2", "bozza", "firmato"}));
    EXPECT_EQ(NameBuilder::versionMarkers("rev 4 v4.pdf"), V{"v4"});

    NameBuilder names = italianNames();
    HiddenFacts facts;
    facts.fileDate = noonUtc(2024, 1, 1);
    FileCard card = billCard();
    // The markers form the last part, joined by a hyphen; an old name that yields none leaves the
    // result unchanged.
    EXPECT_EQ(names.baseName(card, facts, "Contratto v1.2 FINAL.docx"),
              "2024-03_enel-energia_bolletta_luce-marzo_v1-2-finale");
    EXPECT_EQ(names.baseName(card, facts, "relazione_v2.docx"), "2024-03_enel-energia_bolletta_luce-marzo");
    // A marker word already in the name is not repeated.
    card.description = "Bolletta finale";
    EXPECT_EQ(names.baseName(card, facts, "bolletta FINAL.pdf"), "2024-03_enel-energia_bolletta_finale");
}

TEST(NameBuilder, FileNameAndUniqueName) {
    NameBuilder names = italianNames();
    HiddenFacts facts;
    facts.fileDate = noonUtc(2024, 1, 1);
    // The extension is lowercased, and an empty one adds no trailing dot.
    EXPECT_EQ(names.fileName(billCard(), facts, "PDF", std::nullopt), "2024-03_enel-energia_bolletta_luce-marzo.pdf");
    EXPECT_EQ(names.fileName(billCard(), facts, "", std::nullopt), "2024-03_enel-energia_bolletta_luce-marzo");

    std::set<std::string> taken = {"fattura.pdf", "fattura-v2.pdf", "README"};
    auto isTaken = [&](const std::string& n) { return taken.count(n) > 0; };
    // Numbering starts at v2 and goes up until the callback reports a free name: v2 is taken, so
    // v3. The suffix goes before the extension, and a free name comes back untouched.
    EXPECT_EQ(NameBuilder::uniqueName("fattura.pdf", isTaken), "fattura-v3.pdf");
    EXPECT_EQ(NameBuilder::uniqueName("README", isTaken), "README-v2");
    EXPECT_EQ(NameBuilder::uniqueName("libero.pdf", isTaken), "libero.pdf");
}

TEST(NameQuality, MeaningfulWords) {
    struct Case {
        const char* name;
        V words;
        bool descriptive;
    };
    // A name is descriptive from two meaningful words up, and a repeated word counts twice. Camel
    // case splits words but solid capitals do not. Camera names, numbers, generic words, version
    // words, vowelless strings and words spelled just with hex letters, such as "facade", are
    // dropped.
    const Case cases[] = {
        {"IMG_2041.JPG", {}, false},
        {"DSC01234.JPG", {}, false},
        {"Screenshot 2024-05-02 at 10.15.32.png", {}, false},
        {"contratto.pdf", {"contratto"}, false},
        {"contratto affitto.pdf", {"contratto", "affitto"}, true},
        {"FatturaEnelMarzo.pdf", {"fattura", "enel", "marzo"}, true},
        {"FATTURAENEL.pdf", {"fatturaenel"}, false},
        {"documento (3).pdf", {}, false},
        {"Senza titolo.docx", {}, false},
        {"xkcd bgfh.pdf", {}, false},
        {"rhythm strengths.pdf", {"rhythm"}, false},
        {"facade design.pdf", {"design"}, false},
        {"relazione v2 finale.docx", {"relazione"}, false},
        {"affitto affitto.pdf", {"affitto", "affitto"}, true},
        {"Contratto affitto Milano.pdf", {"contratto", "affitto", "milano"}, true},
        {"3f2a9bc1d4e5 deadbeef.pdf", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameQuality::meaningfulWords(c.name), c.words) << c.name;
        EXPECT_EQ(NameQuality::isDescriptive(c.name), c.descriptive) << c.name;
    }
    // Guards the list against accidental edits; adding or removing a generic word means changing
    // this number too.
    EXPECT_EQ(NameQuality::genericWords().size(), 84u);
}

}  // namespace
