/*
 * Follows a card and its hidden facts through the organizer to a proposal: file name, relative
 * folder, reasons and confidence. The folder comes from the first matching rule, else from the
 * project folder if one is given, else from the defaults for the kind of file. The name is built
 * separately by the organizer's name builder, so a date can be good enough for the folder and
 * still be missing from the name. Several tests give the card, the file and the capture different
 * dates, so that the result shows which one was used.
 */
#include "QXCore/Organizer.h"

#include "QXCoreTests/TestDates.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace qx;
using qxtest::noonUtc;
using V = std::vector<std::string>;

namespace {

// The description stays the same for each type, so differences between results come from the type,
// the date and the source.
FileCard document(DocumentType type, std::optional<std::string> date, std::optional<std::string> source) {
    FileCard card;
    card.kind = FileKind::document;
    card.type = type;
    card.date = std::move(date);
    card.source = std::move(source);
    card.description = "Bolletta luce marzo";
    return card;
}

HiddenFacts factsOn(Instant fileDate) {
    HiddenFacts facts;
    facts.fileDate = fileDate;
    return facts;
}

// Without rules the organizer uses its default folders. The zone is fixed so that calendar days do
// not follow some other setting.
Organizer organizer(NamingLanguage language, std::vector<DestinationRule> rules = {}) {
    Organizer o(language, std::move(rules));
    o.names.timeZoneID = "Europe/Rome";
    return o;
}

TEST(Organizer, DocumentDefaults) {
    const HiddenFacts facts = factsOn(noonUtc(2023, 6, 1));
    // The card says 2024 and the file 2023, so the year in the folder proves that the card's date
    // comes first.
    Proposal p = organizer(NamingLanguage::italian)
                     .propose(document(DocumentType::bill, "2024-03", "Enel"), facts, "PDF", "scan.pdf", std::nullopt);
    EXPECT_EQ(p.fileName, "2024-03_enel_bolletta_luce-marzo.pdf");
    EXPECT_EQ(p.relativeFolder, "Documenti/Bollette/2024");
    EXPECT_EQ(p.reasons, (V{"Data letta nel documento", "Mittente riconosciuto", "Tipo dal contenuto"}));
    // This is an exact comparison: adding 0.3 and three times 0.2 in doubles gives slightly less
    // than 0.9 and would fail here. The EXPECT_DOUBLE_EQ checks allow such a small rounding
    // difference.
    EXPECT_EQ(p.confidence, 0.9);

    EXPECT_EQ(organizer(NamingLanguage::english)
                  .propose(document(DocumentType::bill, "2024-03", "Enel"), facts, "pdf", std::nullopt, std::nullopt)
                  .relativeFolder,
              "Documents/Bills/2024");

    // Month 13 spoils the date for the name but not its year for the folder: the name has no date
    // part, the folder still ends in 2024, and the date is still given as a reason.
    Proposal badMonth =
        organizer(NamingLanguage::italian)
            .propose(document(DocumentType::bill, "2024-13", "Enel"), facts, "pdf", std::nullopt, std::nullopt);
    EXPECT_EQ(badMonth.relativeFolder, "Documenti/Bollette/2024");
    EXPECT_EQ(badMonth.fileName, "enel_bolletta_luce-marzo.pdf");
    EXPECT_EQ(badMonth.reasons.front(), "Data letta nel documento");

    Organizer o = organizer(NamingLanguage::italian);
    // With no date on the card the year comes from the file date.
    EXPECT_EQ(o.propose(document(DocumentType::tax, std::nullopt, "Agenzia"), facts, "pdf", std::nullopt, std::nullopt)
                  .relativeFolder,
              "Documenti/Tasse/2023");
    // The missing date costs 0.2 against the 0.9 above, and the missing source another 0.2.
    EXPECT_DOUBLE_EQ(o.confidence(document(DocumentType::tax, std::nullopt, "Agenzia"), facts), 0.7);
    EXPECT_DOUBLE_EQ(o.confidence(document(DocumentType::tax, std::nullopt, std::nullopt), facts), 0.5);
    // A year as early as 1800 is refused even for the folder, which falls back on the file date.
    EXPECT_EQ(o.propose(document(DocumentType::tax, "1800-01", std::nullopt), facts, "pdf", std::nullopt, std::nullopt)
                  .relativeFolder,
              "Documenti/Tasse/2023");

    HiddenFacts downloaded = facts;
    downloaded.downloadedFrom = "fatture.example.it";
    // Missing facts add no reason, so neither date nor sender is mentioned; the download origin
    // comes before the type.
    EXPECT_EQ(o.reasons(document(DocumentType::invoice, std::nullopt, std::nullopt), downloaded),
              (V{"Scaricato da fatture.example.it", "Tipo dal contenuto"}));
}

TEST(Organizer, TypeFolders) {
    struct Case {
        DocumentType type;
        const char* it;
        const char* en;
    };
    // Types without a folder of their own share "Altro" or "Other". The photo type lands there
    // too, because these cards have the document kind and the photo folders depend on the kind.
    const Case cases[] = {
        {DocumentType::invoice, "Fatture", "Invoices"},
        {DocumentType::booking, "Viaggi", "Travel"},
        {DocumentType::payslip, "Buste paga", "Payslips"},
        {DocumentType::bankStatement, "Banca", "Bank"},
        {DocumentType::idDocument, "Documenti personali", "Personal documents"},
        {DocumentType::presentation, "Lavoro", "Work"},
        {DocumentType::notes, "Appunti", "Notes"},
        {DocumentType::errorMessage, "Altro", "Other"},
        {DocumentType::photo, "Altro", "Other"},
    };
    for (const auto& c : cases) {
        FileCard card = document(c.type, std::nullopt, std::nullopt);
        EXPECT_EQ(organizer(NamingLanguage::italian).typeFolder(card), c.it);
        EXPECT_EQ(organizer(NamingLanguage::english).typeFolder(card), c.en);
    }
}

TEST(Organizer, PhotosAndScreenshots) {
    FileCard photo;
    photo.kind = FileKind::photo;
    photo.type = DocumentType::photo;
    photo.description = "Tramonto sul Campo";
    HiddenFacts facts = factsOn(noonUtc(2020, 1, 1));
    // The capture year 2024 must win over the file year 2020, both in the folder and in the
    // reasons.
    facts.captureDate = noonUtc(2024, 7, 14);
    facts.place = Place{"Siena", "IT"};
    Proposal p = organizer(NamingLanguage::italian).propose(photo, facts, "JPG", std::nullopt, std::nullopt);
    EXPECT_EQ(p.relativeFolder, "Foto/2024/Siena");
    EXPECT_EQ(p.reasons, (V{"Data dallo scatto", "Luogo dal GPS", "Descrizione dall'immagine"}));
    EXPECT_EQ(p.confidence, 0.9);
    EXPECT_EQ(
        organizer(NamingLanguage::english).propose(photo, facts, "jpg", std::nullopt, std::nullopt).relativeFolder,
        "Photos/2024/Siena");
    // The flag leaves the folder alone but changes the reason, and a place taken from a folder
    // name is worth 0.1 less than one from GPS.
    facts.placeFromFolder = true;
    p = organizer(NamingLanguage::italian).propose(photo, facts, "jpg", std::nullopt, std::nullopt);
    EXPECT_EQ(p.reasons[1], "Luogo dal nome della cartella");
    EXPECT_DOUBLE_EQ(p.confidence, 0.8);

    FileCard shot;
    shot.kind = FileKind::screenshot;
    shot.type = DocumentType::settings;
    shot.description = "Impostazioni";
    HiddenFacts shotFacts = factsOn(noonUtc(2023, 3, 3));
    // The folder name is the same in both languages. The file date supplies the year, yet it adds
    // neither a reason nor confidence.
    for (NamingLanguage language : {NamingLanguage::italian, NamingLanguage::english}) {
        Proposal s = organizer(language).propose(shot, shotFacts, "png", std::nullopt, std::nullopt);
        EXPECT_EQ(s.relativeFolder, "Screenshot/2023");
        EXPECT_EQ(s.reasons, V{"Testo letto nello screenshot"});
        EXPECT_DOUBLE_EQ(s.confidence, 0.5);
    }
    // A description without letters or digits counts as none and loses 0.2, from 0.5 to 0.3.
    shot.description = "!!!";
    EXPECT_DOUBLE_EQ(organizer(NamingLanguage::italian).confidence(shot, shotFacts), 0.3);
    // A date from the file name and a source add 0.2 each, and a readable description brings back
    // its 0.2: 0.3 grows to 0.9.
    shotFacts.nameDate = noonUtc(2022, 2, 2);
    shot.source = "Slack";
    shot.description = "Chat";
    EXPECT_EQ(organizer(NamingLanguage::italian).confidence(shot, shotFacts), 0.9);
}

TEST(Organizer, RulesMatchInOrder) {
    DestinationRule invoices(FileCategory::invoices, std::nullopt, "Soldi/{anno}");
    EXPECT_TRUE(invoices.matches(FileKind::document, DocumentType::invoice));
    EXPECT_FALSE(invoices.matches(FileKind::document, DocumentType::ticket));
    // A rule with just a type ignores the kind of file, so a ticket matches as a screenshot and as
    // a document.
    DestinationRule tickets(std::nullopt, DocumentType::ticket, "Viaggi");
    EXPECT_TRUE(tickets.matches(FileKind::screenshot, DocumentType::ticket));
    EXPECT_TRUE(tickets.matches(FileKind::document, DocumentType::ticket));
    EXPECT_FALSE(tickets.matches(FileKind::document, DocumentType::invoice));

    DestinationRule anyDocument(FileCategory::documents, std::nullopt, "Generale");
    DestinationRule specific(std::nullopt, DocumentType::contract, "Contratti");
    // The general rule stands first and wins over the exact one after it: the order of the list
    // decides, not how specific a rule is.
    Organizer o = organizer(NamingLanguage::italian, {anyDocument, specific});
    const HiddenFacts facts = factsOn(noonUtc(2023, 6, 1));
    EXPECT_EQ(o.propose(document(DocumentType::contract, std::nullopt, std::nullopt), facts, "pdf", std::nullopt,
                        std::nullopt)
                  .relativeFolder,
              "Generale");
}

TEST(Organizer, TemplatesExpandSafely) {
    HiddenFacts facts = factsOn(noonUtc(2023, 6, 1));
    // The two dates differ in year and month to tell the fallbacks apart. For a document without a
    // date, {anno} takes 2023 from the file date and {mese} takes 11 from the capture date.
    facts.captureDate = noonUtc(2022, 11, 5);
    struct Case {
        const char* folderTemplate;
        std::optional<std::string> date;
        std::optional<std::string> source;
        const char* folder;
    };
    // Placeholders work in Italian and English, and a level left empty vanishes: "{fonte}/{anno}"
    // without a source gives "2023". In a value, slashes become hyphens before leading dots are
    // stripped, so "../../../etc" turns into "..-..-..-etc" and then "-..-..-etc". A part made of
    // dots alone becomes "file". A typed template keeps its slashes as levels, and each part is
    // cleaned by itself.
    const Case cases[] = {
        {"Documenti/Fatture/{anno}/{mese}", "2024-03-15", std::nullopt, "Documenti/Fatture/2024/03"},
        {"Documenti/Fatture/{year}/{month}", std::nullopt, std::nullopt, "Documenti/Fatture/2023/11"},
        {"Documenti/{anno}/{mese}", "2024-3", std::nullopt, "Documenti/2024/11"},
        {"{fonte}/{anno}", std::nullopt, std::nullopt, "2023"},
        {"Clienti/{fonte}", std::nullopt, "Ufficio Tecnico Comunale", "Clienti/Ufficio Tecnico Comunale"},
        {"///", std::nullopt, std::nullopt, ""},
        {"{luogo}/{place}", std::nullopt, std::nullopt, ""},
        // Values never add or climb folder levels.
        {"Clienti/{fonte}", std::nullopt, "ACME/Italia", "Clienti/ACME-Italia"},
        {"Clienti/{source}/x", std::nullopt, "..", "Clienti/file/x"},
        {"Clienti/{fonte}", std::nullopt, "../../../etc", "Clienti/-..-..-etc"},
        // Typed templates: "..", absolute paths, empty parts and ":" are made safe.
        {"../../etc/{anno}", "2024-01", std::nullopt, "file/file/etc/2024"},
        {"/home/x//Fatture:Enel/.hidden", std::nullopt, std::nullopt, "home/x/Fatture-Enel/hidden"},
    };
    for (const auto& c : cases) {
        // A rule with neither category nor type matches this card, so the template under test is
        // the one used.
        Organizer o =
            organizer(NamingLanguage::italian, {DestinationRule(std::nullopt, std::nullopt, c.folderTemplate)});
        FileCard card = document(DocumentType::invoice, c.date, c.source);
        EXPECT_EQ(o.propose(card, facts, "pdf", std::nullopt, std::nullopt).relativeFolder, c.folder)
            << c.folderTemplate;
    }
}

TEST(Organizer, ProjectFolderWhenNoRuleMatches) {
    Organizer o = organizer(NamingLanguage::italian);
    const HiddenFacts facts = factsOn(noonUtc(2023, 6, 1));
    // The type folder goes below the project folder, and no year is added, unlike in the default
    // folders.
    EXPECT_EQ(o.propose(document(DocumentType::invoice, std::nullopt, std::nullopt), facts, "pdf", std::nullopt,
                        std::string("Progetti/Casa"))
                  .relativeFolder,
              "Progetti/Casa/Fatture");
}

}  // namespace
