/*
 * Builds the text prompt for the model and corrects the card that comes back. prompt() joins fixed
 * instructions with known facts, the file name and the start of the text. sanitize() then
 * overrides or removes fields that the request does not support, using dateAppears() to look for a
 * document's date in its text. That check relies on datesMentioned(), which runs a small table of
 * patterns over the lowercased text and collects year and month pairs. The functions share no
 * changing state, so calls do not affect one another.
 */
#include "QXAI/DescriberPrompt.h"

#include "QXCore/Calendar.h"
#include "QXCore/IcuText.h"
#include "QXCore/Text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>

namespace qx::DescriberPrompt {
namespace {

// "YYYY-MM-DD" of an instant in the device's time zone.
std::string localFullDate(Instant date) {
    const Calendar::Fields local = Calendar::current().fields(date);
    char buffer[32];
    // Zero padding keeps the fixed width: 5 March 2024 becomes 2024-03-05.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.year, local.month, local.day);
    return buffer;
}

std::string trimmedSpacesAndTabs(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    // A blank string has no first character to keep, so it must return before the length is
    // computed. For two spaces, "Enel" and a tab, first is 2 and last is 5, which gives a length
    // of 4. Line breaks are not trimmed.
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

// Maps lowercase month names to 1 to 12, so the text must be lowercased before a lookup. Only the
// English names also get three-letter forms. "may" is added twice, and emplace keeps the first
// entry, which has the same value.
std::map<std::string, int> monthWords() {
    static const std::array<const char*, 12> italian{"gennaio",   "febbraio", "marzo",    "aprile",
                                                     "maggio",    "giugno",   "luglio",   "agosto",
                                                     "settembre", "ottobre",  "novembre", "dicembre"};
    static const std::array<const char*, 12> english{"january",   "february", "march",    "april",
                                                     "may",       "june",     "july",     "august",
                                                     "september", "october",  "november", "december"};
    std::map<std::string, int> table;
    for (int m = 0; m < 12; ++m) table.emplace(italian[m], m + 1);
    for (int m = 0; m < 12; ++m) table.emplace(english[m], m + 1);
    for (int m = 0; m < 12; ++m) table.emplace(std::string(english[m]).substr(0, 3), m + 1);
    return table;
}

enum class MonthFrom { number, word };
// The group numbers say which capture holds the year and which the month, as their order differs
// between patterns. In "05/03/2024" the first pattern reads group 3 as 2024 and group 2 as 03, so
// the day is not used.
struct DatePattern {
    const char* regex;
    int yearGroup;
    int monthGroup;
    MonthFrom monthFrom;
};

// Day-month-year, year-month(-day), month-year, then a month word before a year.
constexpr std::array<DatePattern, 4> datePatterns{{
    {R"(\b(\d{1,2})[/.\-](\d{1,2})[/.\-]((?:19|20)\d{2})\b)", 3, 2, MonthFrom::number},
    {R"(\b((?:19|20)\d{2})[/.\-](\d{1,2})(?:[/.\-]\d{1,2})?\b)", 1, 2, MonthFrom::number},
    {R"(\b(\d{1,2})[/.\-]((?:19|20)\d{2})\b)", 2, 1, MonthFrom::number},
    {R"(([a-z]+)\.?\s+(?:\d{1,2},?\s+)?((?:19|20)\d{2})\b)", 2, 1, MonthFrom::word},
}};

std::string groupText(icu::RegexMatcher& matcher, int group) {
    // Uses its own status, so a group that cannot be read does not end the caller's search loop.
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = matcher.group(group, status);
    if (U_FAILURE(status)) return {};  // a group outside the match reads as empty
    return toUtf8(u);
}

}  // namespace

std::string prompt(const DescribeRequest& request) {
    const std::string language(promptName(request.language));
    const HiddenFacts& facts = request.facts;

    std::string factsText;
    // A capture date changes how the place is worded. With one, date and place share a sentence
    // such as "taken 2024-03-05 in Roma, IT"; without one, the city stands alone.
    if (!facts.captureDate && facts.place) {
        // Written whenever a place is known without a capture date, whatever its origin.
        factsText += "Place from the folder name: " + facts.place->city + ".\n";
    } else if (facts.captureDate) {
        factsText += "Hidden photo data: taken " + localFullDate(*facts.captureDate);
        if (facts.place) factsText += " in " + facts.place->city + ", " + facts.place->countryCode;
        factsText += ".\n";
    }
    if (facts.downloadedFrom) factsText += "Downloaded from: " + *facts.downloadedFrom + ".\n";

    std::string content;
    if (!request.text.empty()) {
        // The limit counts graphemes, not bytes, so an accented letter or an emoji is not split at
        // the cut.
        content = "File text (start):\n" + text::graphemePrefix(request.text, 2000);
    } else {
        content = "The file is the attached image.";
    }

    const std::string summaryInstruction =
        request.guessedKind == FileKind::document
            ? "1 sentence (max 25 words) in " + language + ": what it is, with names, places, amounts"
            : "1 short sentence (max 15 words) in " + language + " on what is visible";

    std::string out;
    // Only saves reallocations: 1200 bytes are set aside for everything except the content, and
    // the string can still grow past that.
    out.reserve(1200 + content.size());
    out += "Describe this file as one JSON object.\n";
    out += "kind: photo (camera), screenshot (screen/app/chat) or document.\n";
    out += "source: short company/brand/app/site name, no legal forms (e.g. Google, Enel, WhatsApp), or null.\n";
    out +=
        "type: bill=utility/phone bill; receipt=purchase/order; invoice=only real invoices; tax=tax or municipal "
        "notice; ticket=travel ticket; booking=reservation; payslip; contract; quote=price estimate only; "
        "insurance; report=analysis, audit, study or report; presentation=slides or deck; manual=guide or "
        "instructions; letter; form; article; notes=short personal notes or lists; other.\n";
    out += "date: YYYY-MM written INSIDE the content, or null. Never guess.\n";
    out += "description: 2-5 words, ONLY in ";
    out += language;
    out +=
        ", specific to THIS file. Never name a city, country or landmark unless it is written in the image or "
        "given above.\n";
    out += "summary: ";
    out += summaryInstruction;
    out += ".\n";
    out += factsText;
    out += "File name: " + request.fileName + "\n";
    out += content;
    return out;
}

FileCard sanitize(const FileCard& card, const DescribeRequest& request) {
    FileCard out = card;

    // The kind is settled first because the date rule below reads out.kind. A guess of screenshot
    // or document replaces the model's answer, a guess of photo does so only with a camera text,
    // and other leaves it alone.
    switch (request.guessedKind) {
        case FileKind::screenshot: out.kind = FileKind::screenshot; break;
        case FileKind::document: out.kind = FileKind::document; break;
        case FileKind::photo:
            // An empty camera text is no camera.
            if (request.facts.camera && !request.facts.camera->empty()) out.kind = FileKind::photo;
            break;
        case FileKind::other: break;
    }

    // A document's date must be written in its text; the model is told never to guess.
    if (out.kind == FileKind::document && out.date && !dateAppears(*out.date, request.text)) {
        // "2024-03" stays if the text has "05/03/2024" or "marzo 2024". A document with no text
        // loses any date, while photos and screenshots keep theirs without this check.
        out.date.reset();
    }

    if (out.source) {
        // Refers to the string inside out.source, so it must not be read after a reset().
        const std::string& source = *out.source;
        if (trimmedSpacesAndTabs(source).empty() || text::lowercased(source) == "null") {
            // "HP" stays if the lowercased text contains "hp", even inside a longer word. With an
            // empty text, such a short name is dropped. Names of three or more graphemes are not
            // looked up.
            out.source.reset();
        } else if (text::graphemeCount(source) <= 2) {
            // Short names are often invented; keep them only when the text has them somewhere.
            if (text::lowercased(request.text).find(text::lowercased(source)) == std::string::npos) {
                out.source.reset();
            }
        }
    }
    return out;
}

// Each pattern scans the whole text, so one date can match twice: "05/03/2024" fits the first
// pattern, and its "03/2024" fits the third. The set keeps a single March 2024.
std::unordered_set<YearMonth> datesMentioned(std::string_view text) {
    std::unordered_set<YearMonth> found;
    // Needed by the word pattern, which accepts only a to z, and by the lowercase month table.
    const std::string lower = text::lowercased(text);
    // The matcher refers to this string without copying it, so it must stay alive and unchanged
    // through the loop.
    const icu::UnicodeString haystack = toUnicode(lower);
    const std::map<std::string, int> months = monthWords();

    for (const DatePattern& pattern : datePatterns) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(
            new icu::RegexMatcher(icu::UnicodeString::fromUTF8(pattern.regex), haystack, 0, status));
        // Skips just this pattern; the others still run.
        if (U_FAILURE(status)) continue;
        // An error during the search ends this pattern's loop but keeps the dates already found.
        while (matcher->find(status) && U_SUCCESS(status)) {
            const auto year = text::asciiNumber(groupText(*matcher, pattern.yearGroup));
            std::optional<int> month;
            const std::string monthText = groupText(*matcher, pattern.monthGroup);
            if (pattern.monthFrom == MonthFrom::number) {
                month = text::asciiNumber(monthText);
            } else if (auto it = months.find(monthText); it != months.end()) {
                month = it->second;
            }
            // The word pattern matches any word before a year, so "totale 2024" arrives here
            // without a month and is skipped.
            if (!year || !month) continue;
            // The patterns accept years from 1900 to 2099, so this is where those before 1970 are
            // dropped, along with months such as 0 or 13.
            if (*year < 1970 || *year > 2100 || *month < 1 || *month > 12) continue;
            found.insert(YearMonth{*year, *month});
        }
    }
    return found;
}

// Compares year and month only: "2024-03-05" is looked up as March 2024 and its day is ignored. A
// year alone gives false.
bool dateAppears(std::string_view date, std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= date.size()) {
        size_t end = date.find('-', start);
        if (end == std::string_view::npos) end = date.size();
        // Empty pieces are dropped, so "2024--03" reads like "2024-03".
        if (end > start) pieces.push_back(date.substr(start, end - start));
        // Steps over the dash. After the last piece, start is one past the size, which ends the
        // loop: for "2024-03" it goes 0, 5, 8 against a size of 7.
        start = end + 1;
    }
    if (pieces.size() < 2) return false;
    const auto year = text::asciiNumber(pieces[0]);
    const auto month = text::asciiNumber(pieces[1]);
    // Uses the same limits as datesMentioned(), so a date outside them is refused before the text
    // is scanned.
    if (!year || !month || *month < 1 || *month > 12 || *year < 1970 || *year > 2100) return false;
    return datesMentioned(text).contains(YearMonth{*year, *month});
}

}  // namespace qx::DescriberPrompt
