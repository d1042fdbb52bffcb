/*
 * Builds a file name from what the model and the reader found out. baseName first collects head
 * parts that depend on the kind of file, then adds description words not yet used, then version
 * markers taken from the original name. Words inside a part are joined by "-" and parts by "_", so
 * neither sign should be used for the other purpose. fileName adds the extension, and uniqueName
 * can then number a name that is already taken.
 */
#include "QXCore/NameBuilder.h"

#include "QXCore/Calendar.h"
#include "QXCore/FilePath.h"
#include "QXCore/RegexText.h"
#include "QXCore/Slug.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qx {
namespace {

// Applied in this order to the lower-cased stem; group 1 becomes "v" + group.
constexpr std::string_view kVersionPattern = R"(\bv\s?(\d{1,3}(?:\.\d{1,2})?)\b)";
constexpr std::string_view kRevisionPattern = R"(\b(?:version|versione|ver|rev|revisione)\s?(\d{1,3})\b)";

// Rows with fewer than five words end in empty views, which versionMarkers has to skip.
struct MarkerRow {
    std::array<std::string_view, 5> words;
    std::string_view marker;
};
// Markers are the same in every naming language.
constexpr std::array<MarkerRow, 6> kMarkerRows = {{
    {{"bozza", "draft"}, "bozza"},
    {{"finale", "final", "def", "definitivo", "definitiva"}, "finale"},
    {{"firmato", "firmata", "signed", "sottoscritto"}, "firmato"},
    {{"modifiche", "changes", "redline", "revisioni"}, "modifiche"},
    {{"copy", "copia"}, "copia"},
    {{"risposte", "responses", "commenti", "comments"}, "commenti"},
}};

// Empty pieces are dropped, so "a--b" gives "a" and "b". The loop runs one step past the last
// character to add the final piece.
std::vector<std::string> splitAt(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
            if (i > start) pieces.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::string joinedWith(const std::vector<std::string>& parts, std::string_view glue) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(glue);
        out.append(parts[i]);
    }
    return out;
}

void addOnce(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

// Compared whole with the slug words in cleanSource, so entries must be lower-case and without
// dots.
const std::unordered_set<std::string>& NameBuilder::companySuffixes() {
    static const std::unordered_set<std::string> words = {
        "srl",    "spa", "sas", "snc",  "srls",   "ltd",   "limited", "inc",    "llc",
        "gmbh",   "ag",  "plc", "corp", "co",     "bv",    "nv",      "sarl",   "ireland",
        "europe", "eu",  "sa",  "rl",   "italia", "italy", "group",   "holding"};
    return words;
}

const std::unordered_set<std::string>& NameBuilder::photoWords() {
    static const std::unordered_set<std::string> words = {"foto",       "fotografia", "immagine", "photo",
                                                          "photograph", "picture",    "image"};
    return words;
}

// The day depends on timeZoneID: an instant close to midnight can fall on different dates in two
// zones. Zero padding makes the names sort by date.
std::string NameBuilder::day(Instant date) const {
    const Calendar::Fields d = Calendar::named(timeZoneID).fields(date);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buffer;
}

// Only an exact "YYYY-MM" at the start counts: "2024-3-15" has no month.
std::optional<std::string> NameBuilder::validMonth(const std::optional<std::string>& date) {
    if (!date || text::graphemeCount(*date) < 7) return std::nullopt;
    std::string prefix = text::graphemePrefix(*date, 7);
    // Seven graphemes in seven bytes means one byte each, so the fixed offsets below cannot split
    // a character. "2024-03-15" gives the prefix "2024-03", with "2024" and "03" checked as
    // numbers.
    if (prefix.size() != 7 || prefix[4] != '-') return std::nullopt;
    std::string_view year = std::string_view(prefix).substr(0, 4);
    std::string_view month = std::string_view(prefix).substr(5, 2);
    const std::optional<int> y = text::asciiNumber(year), m = text::asciiNumber(month);
    if (!y || !m || *y < 1970 || *y > 2100 || *m < 1 || *m > 12) return std::nullopt;
    return prefix;
}

// Reduces a sender to at most three words. "Rossi S.p.A." becomes "Rossi SpA ", then the words
// "rossi" and "spa"; the second is a company suffix, leaving "rossi".
std::string NameBuilder::cleanSource(const std::optional<std::string>& source) {
    if (!source) return "";
    // «S.p.A.» keeps its letters together («SpA.») before the dots become spaces.
    std::string joined = regex::replaceAll(*source, R"(\b([A-Za-z])\.(?=[A-Za-z]\.))", "$1");
    std::replace(joined.begin(), joined.end(), '.', ' ');
    std::vector<std::string> kept;
    for (std::string& word : Slug::words(joined))
        if (word.size() >= 2 && !companySuffixes().count(word)) kept.push_back(std::move(word));
    // A lone two-letter word is dropped as a source, but it stays when another word is kept beside
    // it.
    if (kept.size() == 1 && kept[0].size() < 3) return "";
    if (kept.size() > 3) kept.resize(3);
    return joinedWith(kept, "-");
}

// Finds up to three markers, numbers first. For "Contratto v1.2 final.docx" the group "1.2" gives
// "v1-2" and the word "final" gives "finale".
std::vector<std::string> NameBuilder::versionMarkers(std::string_view name) {
    std::string stem = text::lowercased(filepath::withoutExtension(name));
    std::vector<std::string> markers;
    for (std::string group : regex::firstGroups(stem, kVersionPattern)) {
        std::replace(group.begin(), group.end(), '.', '-');
        addOnce(markers, "v" + group);
    }
    // "rev 2" gives "v2" just as "v2" does, so addOnce keeps a name containing both from repeating
    // it.
    for (const std::string& group : regex::firstGroups(stem, kRevisionPattern)) addOnce(markers, "v" + group);

    // Comparing whole slug words keeps "finalmente" from counting as "final". The markers follow
    // the order of the table, not that of the name.
    std::vector<std::string> words = splitAt(Slug::make(stem), "-");
    for (const MarkerRow& row : kMarkerRows) {
        bool present = std::any_of(row.words.begin(), row.words.end(), [&](std::string_view w) {
            return !w.empty() && std::find(words.begin(), words.end(), w) != words.end();
        });
        if (present) addOnce(markers, std::string(row.marker));
    }
    if (markers.size() > 3) markers.resize(3);
    return markers;
}

std::string NameBuilder::baseName(const FileCard& card, const HiddenFacts& facts,
                                  const std::optional<std::string>& originalName) const {
    std::vector<std::string> parts;
    switch (card.kind) {
        case FileKind::photo: {
            // The file date is not used for a photo: with neither a capture date nor a date in the
            // name, the date part stays empty.
            std::optional<Instant> when = facts.captureDate ? facts.captureDate : facts.nameDate;
            parts.push_back(when ? day(*when) : "");
            parts.push_back(facts.place ? Slug::make(facts.place->city) : "");
            break;  // the sender says nothing about a photo
        }
        case FileKind::screenshot: {
            // Here a date in the name wins over the capture date, and the file date is the last
            // resort, so a screenshot always has a day.
            Instant when = facts.nameDate ? *facts.nameDate : facts.captureDate ? *facts.captureDate : facts.fileDate;
            parts.push_back(day(when));
            parts.push_back("screenshot");  // the same word in every naming language
            parts.push_back(cleanSource(card.source));
            break;
        }
        case FileKind::document:
        case FileKind::other:
            parts.push_back(validMonth(card.date).value_or(""));
            parts.push_back(cleanSource(card.source));
            parts.push_back(std::string(word(card.type, language)));
            break;
    }

    // Head parts are split into single words, so "2024-03-15" also blocks "2024", "03" and "15"
    // from appearing again in the description.
    std::vector<std::string> headWords;
    for (const std::string& part : parts)
        for (std::string& piece : splitAt(part, "-")) headWords.push_back(std::move(piece));
    auto contains = [](const std::vector<std::string>& list, const std::string& w) {
        return std::find(list.begin(), list.end(), w) != list.end();
    };

    std::vector<std::string> description;
    for (std::string& w : Slug::words(card.description)) {
        if (contains(headWords, w) || contains(description, w)) continue;
        // Dropped for photos only; in a document's description "foto" may carry meaning and stays.
        if (card.kind == FileKind::photo && photoWords().count(w)) continue;
        description.push_back(std::move(w));
    }
    // Five words stay as they are; six or more are cut to five.
    if (description.size() >= 6) description.resize(5);
    // Whole words are removed from the end, so none is cut in half. The length counts bytes
    // including the hyphens, and a single word over the limit leaves the description empty.
    while (!description.empty() &&
           static_cast<long>(joinedWith(description, "-").size()) > static_cast<long>(maxDescriptionLength))
        description.pop_back();
    parts.push_back(joinedWith(description, "-"));

    // A one-word marker such as "finale" is skipped when the name already has that word, for
    // example from the description.
    if (originalName) {
        std::vector<std::string> nameWords = splitAt(joinedWith(parts, "-"), "-_");
        std::vector<std::string> markers;
        for (std::string& marker : versionMarkers(*originalName))
            if (!contains(nameWords, marker)) markers.push_back(std::move(marker));
        if (!markers.empty()) parts.push_back(joinedWith(markers, "-"));
    }

    // Missing facts were pushed as empty strings; removing them prevents doubled or leading
    // underscores.
    parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
    std::string name = joinedWith(parts, "_");
    // With no usable part at all, the name would be empty, so a fixed word stands in.
    return name.empty() ? "file" : name;
}

std::string NameBuilder::fileName(const FileCard& card, const HiddenFacts& facts, std::string_view originalExtension,
                                  const std::optional<std::string>& originalName) const {
    std::string base = baseName(card, facts, originalName);
    if (originalExtension.empty()) return base;
    return base + "." + text::lowercased(originalExtension);
}

// When "a.pdf" is taken it tries "a-v2.pdf", then "a-v3.pdf" and so on. The loop has no upper
// limit, so isTaken must answer false at some point.
std::string NameBuilder::uniqueName(const std::string& name, const std::function<bool(const std::string&)>& isTaken) {
    if (!isTaken(name)) return name;
    const std::string ext = filepath::extension(name);
    const std::string stem = filepath::withoutExtension(name);
    for (unsigned long counter = 2;; ++counter) {
        std::string candidate = stem + "-v" + std::to_string(counter);
        if (!ext.empty()) candidate += "." + ext;
        if (!isTaken(candidate)) return candidate;
    }
}

}  // namespace qx
