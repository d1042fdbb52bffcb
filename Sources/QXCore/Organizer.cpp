/*
 * Turns the description of one file and the facts known about it into a proposed name, folder,
 * list of reasons and confidence. The name comes from the name builder; the folder comes from the
 * first matching rule, else the project folder, else the built-in tree, and is then cut at "/" and
 * cleaned piece by piece. The year is worked out once and handed to whichever branch builds a
 * folder with a year in it. Nothing is stored between calls and no file is moved here: the result
 * is only a suggestion.
 */
#include "QXCore/Organizer.h"

#include "QXCore/Calendar.h"
#include "QXCore/FileMover.h"
#include "QXCore/Slug.h"

#include <cstdio>

namespace qx {
namespace {

// `from` must not be empty, since an empty match would be found again without end.
std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues after the inserted text, so a replacement that contains `from` is not expanded
        // again. For the same reason one pass of "//" to "/" turns "///" into "//"; propose later
        // skips the empty piece.
        at += to.size();
    }
    return text;
}

// A value that fills a placeholder is one folder name at most: its "/" never adds a level.
std::string placeholderValue(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '/') c = '-';
    return out;
}

// Pads to two digits, so that month folders sort in calendar order: 3 gives "03". The buffer holds
// any int, sign included.
std::string twoDigits(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

}  // namespace

bool DestinationRule::matches(FileKind kind, DocumentType type) const {
    // An unset condition accepts everything and two set conditions must both hold. A rule with
    // neither matches every file, so rules placed after it are never reached.
    if (docType && *docType != type) return false;
    if (!category) return true;
    return *category == categoryOf(kind, type);
}

// 40 is the limit for the description part of the name. The time zone stays empty, meaning the
// current one, until the caller sets it in `names`; the folder dates below use that same zone.
Organizer::Organizer(NamingLanguage language, std::vector<DestinationRule> rules)
    : names(language, 40), rules(std::move(rules)) {}

std::string Organizer::typeFolder(const FileCard& card) const {
    const bool it = names.language == NamingLanguage::italian;
    switch (card.type) {
        case DocumentType::invoice: return it ? "Fatture" : "Invoices";
        case DocumentType::receipt: return it ? "Ricevute" : "Receipts";
        case DocumentType::bill: return it ? "Bollette" : "Bills";
        case DocumentType::ticket:
        case DocumentType::booking: return it ? "Viaggi" : "Travel";
        case DocumentType::contract: return it ? "Contratti" : "Contracts";
        case DocumentType::quote: return it ? "Preventivi" : "Quotes";
        case DocumentType::insurance: return it ? "Assicurazioni" : "Insurance";
        case DocumentType::payslip: return it ? "Buste paga" : "Payslips";
        case DocumentType::tax: return it ? "Tasse" : "Taxes";
        case DocumentType::bankStatement: return it ? "Banca" : "Bank";
        case DocumentType::idDocument: return it ? "Documenti personali" : "Personal documents";
        case DocumentType::medical: return it ? "Salute" : "Health";
        case DocumentType::manual: return it ? "Manuali" : "Manuals";
        case DocumentType::report:
        case DocumentType::presentation: return it ? "Lavoro" : "Work";
        case DocumentType::notes: return it ? "Appunti" : "Notes";
        // Types without a folder of their own land here, so a newly added document type still gets
        // a valid folder.
        default: return it ? "Altro" : "Other";
    }
}

// Picks the year for the folder by kind. A photo trusts its capture date first and a screenshot
// the date in its name; both end at the file date, which is taken as present.
int Organizer::yearFor(const FileCard& card, const HiddenFacts& facts) const {
    const Calendar calendar = Calendar::named(names.timeZoneID);
    auto yearOf = [&](Instant d) { return calendar.fields(d).year; };
    switch (card.kind) {
        case FileKind::photo:
            return yearOf(facts.captureDate ? *facts.captureDate : facts.nameDate ? *facts.nameDate : facts.fileDate);
        case FileKind::screenshot:
            return yearOf(facts.nameDate ? *facts.nameDate : facts.captureDate ? *facts.captureDate : facts.fileDate);
        case FileKind::document:
        case FileKind::other: break;
    }
    // The month is not checked here: «2024-13» still files under 2024.
    if (card.date) {
        // Reads the first four characters of the model's date. Text that is no number, or a year
        // outside 1970...2100 such as "0024-05", is passed over in favour of the file date.
        if (auto year = text::asciiNumber(text::graphemePrefix(*card.date, 4)); year && *year >= 1970 && *year <= 2100)
            return *year;
    }
    return yearOf(facts.fileDate);
}

// Fills the placeholders of a rule's template. The year is supplied by the caller, while the month
// is worked out here: from the card's date if it holds a real month, else from the facts.
std::string Organizer::expand(const std::string& folderTemplate, const FileCard& card, const HiddenFacts& facts,
                              int year) const {
    std::optional<int> month;
    // Seven characters are the least that hold "YYYY-MM". For "2024-07-14" the last 10 - 5 = 5
    // characters are "07-14", and their first two give month 7. "2024-13" gives 13, fails the
    // range test and leaves the month to the fallback.
    if (card.date && text::graphemeCount(*card.date) >= 7) {
        std::string digits =
            text::graphemePrefix(text::graphemeSuffix(*card.date, text::graphemeCount(*card.date) - 5), 2);
        if (auto m = text::asciiNumber(digits); m && *m >= 1 && *m <= 12) month = m;
    }
    if (!month) {
        // The order here is capture date, date in the name, file date, whatever the kind of file.
        Instant when = facts.captureDate ? *facts.captureDate : facts.nameDate ? *facts.nameDate : facts.fileDate;
        month = Calendar::named(names.timeZoneID).fields(when).month;
    }
    const std::string yearText = std::to_string(year);
    const std::string monthText = twoDigits(*month);
    // A missing place or source becomes empty text, so its level disappears: "Foto/{luogo}/{anno}"
    // without a place turns into "Foto//2024" and then "Foto/2024".
    const std::string place = facts.place ? placeholderValue(facts.place->city) : "";
    const std::string source = card.source ? placeholderValue(*card.source) : "";

    std::string out = folderTemplate;
    out = replacedAll(out, "{anno}", yearText);
    out = replacedAll(out, "{year}", yearText);
    out = replacedAll(out, "{mese}", monthText);
    out = replacedAll(out, "{month}", monthText);
    out = replacedAll(out, "{luogo}", place);
    out = replacedAll(out, "{place}", place);
    out = replacedAll(out, "{fonte}", source);
    out = replacedAll(out, "{source}", source);
    out = replacedAll(out, "//", "/");
    size_t first = out.find_first_not_of('/');
    // A template that comes to nothing but slashes gives "". In propose this still counts as the
    // rule's answer, so the project folder and the default tree are not tried and the relative
    // folder is empty.
    if (first == std::string::npos) return "";
    size_t last = out.find_last_not_of('/');
    return out.substr(first, last - first + 1);
}

// Used when neither a rule nor a project folder decides. Photos give "Foto/2024/Siena", or
// "Foto/2024" without a place; documents give "Documenti/Bollette/2024". "Screenshot" is the same
// in both languages.
std::string Organizer::defaultFolder(const FileCard& card, const HiddenFacts& facts, int year) const {
    const bool it = names.language == NamingLanguage::italian;
    const std::string yearText = std::to_string(year);
    switch (card.kind) {
        case FileKind::photo: {
            std::string folder = std::string(it ? "Foto/" : "Photos/") + yearText;
            if (facts.place) folder += "/" + placeholderValue(facts.place->city);
            return folder;
        }
        case FileKind::screenshot: return "Screenshot/" + yearText;
        case FileKind::document:
        case FileKind::other: break;
    }
    return std::string(it ? "Documenti/" : "Documents/") + typeFolder(card) + "/" + yearText;
}

Proposal Organizer::propose(const FileCard& card, const HiddenFacts& facts, std::string_view originalExtension,
                            const std::optional<std::string>& originalName,
                            const std::optional<std::string>& projectFolder) const {
    Proposal proposal;
    proposal.fileName = names.fileName(card, facts, originalExtension, originalName);
    const int year = yearFor(card, facts);

    std::optional<std::string> folder;
    for (const DestinationRule& rule : rules) {
        if (rule.matches(card.kind, card.type)) {
            // The first match ends the search, so a specific rule must stand before a general one.
            folder = expand(rule.folderTemplate, card, facts, year);
            break;
        }
    }
    // A project gets one folder per document type and no year level, unlike the default tree.
    if (!folder && projectFolder) folder = *projectFolder + "/" + typeFolder(card);
    if (!folder) folder = defaultFolder(card, facts, year);

    // Each piece is one cleaned folder name, so no piece can be "..", absolute or empty.
    std::string relative;
    size_t start = 0;
    // Goes one step past the end so that the last piece is handled as well. The `i > start` test
    // skips the empty pieces left by doubled, leading or trailing slashes; "A//B/" comes out as
    // two pieces.
    for (size_t i = 0; i <= folder->size(); ++i) {
        if (i < folder->size() && (*folder)[i] != '/') continue;
        if (i > start) {
            if (!relative.empty()) relative += "/";
            relative += FileMover::sanitizedFileName(std::string_view(*folder).substr(start, i - start));
        }
        start = i + 1;
    }
    proposal.relativeFolder = relative;
    proposal.reasons = reasons(card, facts);
    proposal.confidence = confidence(card, facts);
    return proposal;
}

// The lines follow the same evidence that confidence scores, so the two should change together.
// The download origin is the exception: it adds a line but no score.
std::vector<std::string> Organizer::reasons(const FileCard& card, const HiddenFacts& facts) const {
    std::vector<std::string> lines;
    switch (card.kind) {
        case FileKind::photo:
            if (facts.captureDate) lines.emplace_back("Data dallo scatto");
            if (facts.place)
                lines.emplace_back(facts.placeFromFolder ? "Luogo dal nome della cartella" : "Luogo dal GPS");
            lines.emplace_back("Descrizione dall'immagine");
            break;
        case FileKind::screenshot:
            if (facts.nameDate) lines.emplace_back("Data dal nome del file");
            if (card.source) lines.emplace_back("App riconosciuta");
            lines.emplace_back("Testo letto nello screenshot");
            break;
        case FileKind::document:
        case FileKind::other:
            if (card.date) lines.emplace_back("Data letta nel documento");
            if (card.source) lines.emplace_back("Mittente riconosciuto");
            if (facts.downloadedFrom) lines.push_back("Scaricato da " + *facts.downloadedFrom);
            lines.emplace_back("Tipo dal contenuto");
            break;
    }
    return lines;
}

// Evidence by kind, + 0.5, - 0.2 without description words, clamped to 0...1. Added in this
// order, full evidence of every kind comes out exactly as the double 0.9.
double Organizer::confidence(const FileCard& card, const HiddenFacts& facts) const {
    // With full evidence a photo reaches 0.25 + 0.15 + 0.5, a screenshot 0.3 + 0.1 + 0.5 and a
    // document 0.2 + 0.2 + 0.5, each 0.9. A place taken from a folder name counts 0.05 where GPS
    // counts 0.15.
    double score = 0;
    switch (card.kind) {
        case FileKind::photo:
            score = facts.captureDate ? 0.25 : 0;
            if (facts.place) score += facts.placeFromFolder ? 0.05 : 0.15;
            break;
        case FileKind::screenshot:
            score = facts.nameDate ? 0.3 : 0;
            if (card.source) score += 0.1;
            break;
        case FileKind::document:
        case FileKind::other:
            score = card.date ? 0.2 : 0;
            if (card.source) score += 0.2;
            break;
    }
    score += 0.5;
    if (Slug::words(card.description).empty()) score -= 0.2;
    // With the present weights the score runs from 0.3, no evidence and no description words, to
    // 0.9. The limits matter once weights are changed.
    if (score <= 0) return 0;
    if (score > 1) return 1;
    return score;
}

}  // namespace qx
