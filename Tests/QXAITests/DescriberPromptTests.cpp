/*
 * Pins the describer's prompt wording exactly, then the rules that clean a model's answer.
 * Expected prompts are assembled in order from fixedHead, a language name, middle, a summary
 * instruction, the known facts, the file name, and either the file's text or a note about the
 * attached image. The date tables test which months a text mentions, and the sanitize tests show
 * the effect: a card that ends up as a document keeps its date only when the text mentions it. The
 * request helper supplies the input for both the prompt and the sanitize tests.
 */
#include "QXAI/DescriberPrompt.h"
#include "QXCore/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qx;
namespace dp = qx::DescriberPrompt;

namespace {

// Ends just before the language name, so the trailing space is part of the expected prompt. A
// change to the prompt's wording must be repeated here, and in the lengths checked below.
const std::string fixedHead =
    "Describe this file as one JSON object.\n"
    "kind: photo (camera), screenshot (screen/app/chat) or document.\n"
    "source: short company/brand/app/site name, no legal forms (e.g. Google, Enel, WhatsApp), or null.\n"
    "type: bill=utility/phone bill; receipt=purchase/order; invoice=only real invoices; tax=tax or municipal notice; "
    "ticket=travel ticket; booking=reservation; payslip; contract; quote=price estimate only; insurance; "
    "report=analysis, audit, study or report; presentation=slides or deck; manual=guide or instructions; letter; "
    "form; article; notes=short personal notes or lists; other.\n"
    "date: YYYY-MM written INSIDE the content, or null. Never guess.\n"
    "description: 2-5 words, ONLY in ";
// Follows the language name directly, hence the leading comma, and stops where the summary
// instruction for the file's kind begins.
const std::string middle =
    ", specific to THIS file. Never name a city, country or landmark unless it is written in the image or given "
    "above.\nsummary: ";

// Leaving the text empty makes this an image-only request, whose prompt ends with the
// attached-image line. The language keeps its default, which the facts test expects to be Italian.
DescribeRequest request(FileKind kind, std::string text = {}) {
    DescribeRequest r;
    r.fileName = "scan.pdf";
    r.guessedKind = kind;
    r.text = std::move(text);
    return r;
}

// A fixed time zone so "taken" dates do not depend on the machine.
struct RomeTime {
    RomeTime() {
        // Changing the variable alone is not enough: tzset makes the C library read it again.
        setenv("TZ", "Europe/Rome", 1);
        tzset();
    }
    ~RomeTime() {
        // Runs even when an assertion leaves the test early, so later tests do not inherit the
        // Rome zone.
        unsetenv("TZ");
        tzset();
    }
};

TEST(DescriberPrompt, FixedPiecesHaveTheirLengths) {
    EXPECT_EQ(text::graphemeCount(fixedHead), 676u);
    EXPECT_EQ(text::graphemeCount(middle), 123u);
}

TEST(DescriberPrompt, WholePromptForAnImageOnlyDocument) {
    auto r = request(FileKind::document);
    r.language = NamingLanguage::english;
    EXPECT_EQ(dp::prompt(r), fixedHead + "English" + middle +
                                 "1 sentence (max 25 words) in English: what it is, with names, places, amounts.\n"
                                 "File name: scan.pdf\nThe file is the attached image.");
}

TEST(DescriberPrompt, FactsLinesAndSummaryByKind) {
    RomeTime rome;
    // 2024-03-31 23:30 UTC is already April 1st in Rome: the local date is written.
    const Instant taken =
        std::chrono::sys_days(std::chrono::year(2024) / 3 / 31) + std::chrono::hours(23) + std::chrono::minutes(30);
    struct Case {
        std::optional<Instant> captureDate;
        std::optional<Place> place;
        std::optional<std::string> host;
        bool fromFolder;
        std::string factsText;
    };
    const Place siena{"Siena", "IT"};
    // A capture date decides how the place is written. With one, the place joins the photo line
    // with its country; without one, it gets its own line, without the country, whatever
    // placeFromFolder says. The download host has a separate line in either case.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt, false, ""},
        {std::nullopt, siena, std::nullopt, false, "Place from the folder name: Siena.\n"},  // even from GPS
        {std::nullopt, siena, std::nullopt, true, "Place from the folder name: Siena.\n"},
        {taken, siena, std::nullopt, false, "Hidden photo data: taken 2024-04-01 in Siena, IT.\n"},
        {taken, std::nullopt, "amazon.it", false,
         "Hidden photo data: taken 2024-04-01.\nDownloaded from: amazon.it.\n"},
        {std::nullopt, std::nullopt, "enel.it", false, "Downloaded from: enel.it.\n"},
    };
    for (const auto& c : cases) {
        auto r = request(FileKind::photo);
        r.fileName = "IMG_1.jpg";
        r.facts.captureDate = c.captureDate;
        r.facts.place = c.place;
        r.facts.downloadedFrom = c.host;
        r.facts.placeFromFolder = c.fromFolder;
        r.facts.camera = "Canon";  // never written
        EXPECT_EQ(dp::prompt(r), fixedHead + "Italian" + middle +
                                     "1 short sentence (max 15 words) in Italian on what is visible.\n" + c.factsText +
                                     "File name: IMG_1.jpg\nThe file is the attached image.")
            << c.factsText;
    }
}

TEST(DescriberPrompt, TextIsCappedAtTwoThousandCharacters) {
    std::string text;
    for (int i = 0; i < 2500; ++i) text += (i < 2000 ? "è" : "x");  // two bytes each: counts characters
    const std::string p = dp::prompt(request(FileKind::document, text));
    // The input is 4500 bytes and the first 2000 characters take 4000 of them. A cap counted in
    // bytes would keep just 1000 letters and miss this tail.
    const std::string tail = "File name: scan.pdf\nFile text (start):\n" + text::graphemePrefix(text, 2000);
    // Must stop the test on failure: the subtraction below is unsigned and would wrap, making
    // substr throw.
    ASSERT_GE(p.size(), tail.size());
    EXPECT_EQ(p.substr(p.size() - tail.size()), tail);

    // A text of spaces is text, not an image.
    const std::string spaces = dp::prompt(request(FileKind::screenshot, "   "));
    EXPECT_TRUE(text::endsWith(spaces, "File text (start):\n   "));
}

TEST(DescriberDates, DateAppearsTable) {
    struct Case {
        const char* date;
        const char* text;
        bool expected;
    };
    // The date's first two pieces are read as year and month and looked for in the text as numbers
    // or month names. For example, 15/03/2024 matches 2024-03 with its day ignored, while 13/2024
    // cannot match because 13 is no month. English short names such as "mar" count, Italian ones
    // such as "mag" do not.
    const Case cases[] = {
        {"2024-03", "Fattura del 15/03/2024", true},
        {"2024-03", "marzo 2024", true},
        {"2024-03", "March 2024", true},
        {"2024-03", "mar 2024", true},
        {"2024-03", "mar. 15, 2024", true},
        {"2024-03", "2024-03-15", true},
        {"2024-03", "2024/3", true},
        {"2024-03", "scadenza 03/2024", true},
        {"2024-03", "15.3.2024", true},
        {"2024-03-31", "marzo 2024", true},  // further pieces are ignored
        {"2024-05", "mag 2024", false},      // no Italian short forms
        {"2024", "2024", false},             // one piece only
        {"1969-05", "05/1969", false},       // year limit
        {"2024-13", "13/2024", false},
        {"2024-03", "Fattura 2024", false},
        {"2024-03", "", false},
        {"+2024-03", "03/2024", false},  // only plain digits are numbers
        {"2024--03", "03/2024", true},   // empty pieces are dropped
        {"abcd-03", "03/2024", false},
        {"2024-03", "in marzo del 2024", false},  // the word must stand right before the year
        {"2024-03", "x2024-03", false},           // word boundary before the year
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dp::dateAppears(c.date, c.text), c.expected) << c.date << " in «" << c.text << "»";
    }
}

TEST(DescriberDates, DatesMentionedSets) {
    using Set = std::unordered_set<YearMonth>;
    // The day is dropped and a one-digit month is accepted, so these become December 2023 and
    // January 2024.
    EXPECT_EQ(dp::datesMentioned("31.12.2023 e 2024-1"), (Set{{2023, 12}, {2024, 1}}));
    EXPECT_EQ(dp::datesMentioned("13/2024"), Set{});
    // Month names match in either language and any case. The year 2101 lies beyond the upper
    // limit, so May is left out.
    EXPECT_EQ(dp::datesMentioned("GENNAIO 2025, Dec 1999 e maggio 2101"), (Set{{2025, 1}, {1999, 12}}));
    // Non-ASCII digits match \d in ICU but are not numbers.
    EXPECT_EQ(dp::datesMentioned("١٥/٠٣/٢٠٢٤"), Set{});
}

TEST(DescriberSanitize, KindAndDate) {
    // One card serves all the cases. Only its kind changes between them, while the date stays
    // 2023-07, which the text "nessuna data qui" does not contain.
    FileCard card;
    card.kind = FileKind::photo;
    card.date = "2023-07";
    card.description = "d";
    card.summary = "s";

    struct Case {
        FileKind guessed;
        std::optional<std::string> camera;
        FileKind modelKind;
        FileKind expectedKind;
        bool keepsDate;
    };
    // A screenshot or document guess overrides the model, and a photo guess does so only when a
    // camera is known; otherwise the model's kind stands. The date check follows the resulting
    // kind, not the guess: the second and last rows end as documents and lose the date, the others
    // keep it.
    const Case cases[] = {
        {FileKind::screenshot, std::nullopt, FileKind::document, FileKind::screenshot, true},  // date unchecked
        {FileKind::document, std::nullopt, FileKind::photo, FileKind::document, false},
        {FileKind::photo, "iPhone", FileKind::screenshot, FileKind::photo, true},
        {FileKind::photo, std::nullopt, FileKind::screenshot, FileKind::screenshot, true},
        {FileKind::photo, "", FileKind::screenshot, FileKind::screenshot, true},  // empty camera text: none
        {FileKind::other, std::nullopt, FileKind::photo, FileKind::photo, true},
        {FileKind::other, std::nullopt, FileKind::document, FileKind::document, false},
    };
    for (const auto& c : cases) {
        auto r = request(c.guessed, "nessuna data qui");
        r.facts.camera = c.camera;
        card.kind = c.modelKind;
        const FileCard out = dp::sanitize(card, r);
        EXPECT_EQ(out.kind, c.expectedKind) << int(c.guessed);
        EXPECT_EQ(out.date.has_value(), c.keepsDate) << int(c.guessed);
        EXPECT_EQ(out.description, "d");
    }

    // The counterpart to the rows that lose their date: "luglio 2023" in the text supports
    // 2023-07, so a document keeps it.
    auto r = request(FileKind::document, "Bolletta di luglio 2023");
    card.kind = FileKind::document;
    EXPECT_EQ(dp::sanitize(card, r).date, "2023-07");
}

TEST(DescriberSanitize, Sources) {
    struct Case {
        std::optional<std::string> source;
        const char* text;
        std::optional<std::string> expected;
    };
    // The word null in any case, or nothing but blanks, means no source. The one- and two-letter
    // names here must also occur in the text, compared in lower case, so HP is found in "CHPx" but
    // not in "Stampante Canon". Accents count: É does not match "ecole". Longer names are kept
    // without looking at the text.
    const Case cases[] = {
        {std::nullopt, "", std::nullopt},
        {"null", "", std::nullopt},
        {"NULL", "", std::nullopt},
        {"Null", "", std::nullopt},
        {" null", "", " null"},  // not exactly "null" once lower-cased, and 5 characters
        {"  ", "", std::nullopt},
        {"\t \t", "", std::nullopt},
        {"HP", "Stampante hp laserjet", "HP"},
        {"HP", "CHPx", "HP"},  // inside a word counts
        {"HP", "Stampante Canon", std::nullopt},
        {"É", "ecole", std::nullopt},
        {"É", "école", "É"},  // compared lower-cased
        {"È", "è così", "È"},
        {" Enel ", "", " Enel "},  // kept exactly as written
        {"Telepass", "", "Telepass"},
    };
    for (const auto& c : cases) {
        FileCard card;
        card.source = c.source;
        const FileCard out = dp::sanitize(card, request(FileKind::screenshot, c.text));
        EXPECT_EQ(out.source, c.expected) << (c.source ? *c.source : "(none)");
    }
}

}  // namespace
