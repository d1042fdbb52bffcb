/*
 * Turns a typed search phrase into filters with display labels, plus the free words left for text
 * search. The phrase becomes a slug, the slug becomes tokens, and parse() runs over them in
 * passes: period, kind and invoices, cities of several words, countries and one-word cities, then
 * senders. The passes share a list of consumed flags, so their order decides which meaning a word
 * gets. The word tables are built on first use and shared by all interpreters, while known senders
 * and cities belong to one instance and must be added before the parse() call that should
 * recognise them.
 */
#include "QXIndex/QueryInterpreter.h"

#include "QXCore/Slug.h"

#include <algorithm>

namespace qx {
namespace {

// Splits at hyphens and drops empty pieces, so "a--b" gives "a" and "b", and an empty slug gives
// no tokens. After the last piece, start becomes size + 1, which ends the loop.
std::vector<std::string> splitSlug(const std::string& slug) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < slug.size()) {
        size_t end = slug.find('-', start);
        if (end == std::string::npos) end = slug.size();
        if (end > start) out.push_back(slug.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Tokens are ASCII slugs, so capitalising the first byte is the word capitalisation.
std::string capitalized(std::string word) {
    // In ASCII a capital letter lies 32 below its small one. A token that starts with a digit is
    // returned unchanged.
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
    return word;
}

// A four-character token of ASCII digits between 1990 and 2100.
std::optional<int> yearOf(const std::string& token) {
    // The length test comes first, so a longer number such as "20245" is turned away without being
    // parsed. Both ends of the range count: "1990" and "2100" are years, "1989" is not.
    if (token.size() != 4) return std::nullopt;
    const std::optional<int> value = text::asciiNumber(token);
    if (!value || *value < 1990 || *value > 2100) return std::nullopt;
    return value;
}

// Whether a file of this kind can fall in the invoices category, whatever its document type.
bool kindCanBeInvoice(FileKind kind) {
    // Asks categoryOf about every document type in turn and stops at the first that gives
    // invoices. The answer thus follows the category rules by itself, with no second list of kinds
    // to keep in step.
    for (DocumentType type : allCases<DocumentType>())
        if (categoryOf(kind, type) == FileCategory::invoices) return true;
    return false;
}

}  // namespace

// Like the other factories below, this sets kind, the label and just the fields that belong to
// that kind. The remaining fields keep their defaults, so code that reads a filter has to look at
// kind first.
QueryFilter QueryFilter::ofFileKind(FileKind kind, std::string label) {
    QueryFilter f;
    f.kind = Kind::fileKind;
    f.fileKind = kind;
    f.label = std::move(label);
    return f;
}

QueryFilter QueryFilter::ofCategory(FileCategory category, std::string label) {
    QueryFilter f;
    f.kind = Kind::category;
    f.category = category;
    f.label = std::move(label);
    return f;
}

// parse() passes as end the first instant after the period, that is the start of the next month or
// year, and not the last instant inside it.
QueryFilter QueryFilter::ofPeriod(Instant start, Instant end, std::string label) {
    QueryFilter f;
    f.kind = Kind::period;
    f.start = start;
    f.end = end;
    f.label = std::move(label);
    return f;
}

// The value is the two-letter code from countries(), such as "IT", while the label is the Italian
// name shown to the user. Country, city and source filters share the value field, so its meaning
// depends on kind.
QueryFilter QueryFilter::ofCountry(std::string code, std::string label) {
    QueryFilter f;
    f.kind = Kind::country;
    f.value = std::move(code);
    f.label = std::move(label);
    return f;
}

QueryFilter QueryFilter::ofCity(std::string slug, std::string label) {
    QueryFilter f;
    f.kind = Kind::city;
    f.value = std::move(slug);
    f.label = std::move(label);
    return f;
}

QueryFilter QueryFilter::ofSource(std::string word, std::string label) {
    QueryFilter f;
    f.kind = Kind::source;
    f.value = std::move(word);
    f.label = std::move(label);
    return f;
}

// Picks the category whose colour the filter borrows. A file kind is looked up without a document
// type, and periods, places and senders, which have no category of their own, get a fixed one.
FileCategory QueryFilter::colorCategory() const {
    switch (kind) {
        case Kind::fileKind: return categoryOf(fileKind, std::nullopt);
        case Kind::category: return category;
        case Kind::period: return FileCategory::screenshots;
        case Kind::country:
        case Kind::city: return FileCategory::photos;
        case Kind::source: return FileCategory::other;
    }
    // The switch covers the kinds it names and has no default label. This return gives a defined
    // result for a value outside them.
    return FileCategory::other;
}

const std::unordered_set<std::string>& QueryInterpreter::stopWords() {
    // The lambda runs once, at the first call, and extends a copy of the slug stop words. "anno",
    // "scorso", "last" and "year" matter to parse(): it finds the phrase for last year in the raw
    // text and does not consume these tokens, so this list is what keeps them out of the free
    // words.
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> out = Slug::stopWords();
        for (const char* w :
             {"dove", "quella", "quello", "quelle", "quelli", "mio",    "mia",    "miei",  "mie", "anno", "mese", "del",
              "dell", "dal",    "nel",    "ultimo", "ultima", "scorso", "scorsa", "where", "my",  "year", "last"})
            out.insert(w);
        return out;
    }();
    return words;
}

const std::unordered_set<std::string>& QueryInterpreter::currencyWords() {
    // Tested against the token after a number: in "fattura 2000 euro" the 2000 is an amount, not a
    // year, and stays a free word.
    static const std::unordered_set<std::string> words{"euro", "eur", "dollari", "usd"};
    return words;
}

const std::unordered_set<std::string>& QueryInterpreter::invoiceWords() {
    static const std::unordered_set<std::string> words{"fattura",  "fatture",  "ricevuta", "ricevute",
                                                       "bolletta", "bollette", "invoice",  "invoices",
                                                       "receipt",  "receipts", "bill",     "bills"};
    return words;
}

const std::unordered_map<std::string, FileKind>& QueryInterpreter::kindWords() {
    // Keys must be single lowercase slug tokens, because parse() looks up one token at a time.
    // Singular and plural forms therefore each need an entry.
    static const std::unordered_map<std::string, FileKind> words{{"foto", FileKind::photo},
                                                                 {"fotografie", FileKind::photo},
                                                                 {"fotografia", FileKind::photo},
                                                                 {"photo", FileKind::photo},
                                                                 {"photos", FileKind::photo},
                                                                 {"immagini", FileKind::photo},
                                                                 {"pictures", FileKind::photo},
                                                                 {"screenshot", FileKind::screenshot},
                                                                 {"screenshots", FileKind::screenshot},
                                                                 {"schermata", FileKind::screenshot},
                                                                 {"schermate", FileKind::screenshot},
                                                                 {"screen", FileKind::screenshot},
                                                                 {"documenti", FileKind::document},
                                                                 {"documento", FileKind::document},
                                                                 {"documents", FileKind::document},
                                                                 {"document", FileKind::document},
                                                                 {"pdf", FileKind::document}};
    return words;
}

const std::vector<std::string>& QueryInterpreter::italianMonths() {
    // The order is the data: index 0 is January. months() derives the month numbers from it, and
    // parse() reads it back with month - 1 to label a period.
    static const std::vector<std::string> names{"gennaio", "febbraio", "marzo",     "aprile",  "maggio",   "giugno",
                                                "luglio",  "agosto",   "settembre", "ottobre", "novembre", "dicembre"};
    return names;
}

const std::unordered_map<std::string, int>& QueryInterpreter::months() {
    static const std::unordered_map<std::string, int> table = [] {
        // Italian and English names lead to the same numbers, so "marzo" (index 2) and "march"
        // both give 3. The full names go in before the abbreviations, so a short form cannot
        // replace one of them.
        std::unordered_map<std::string, int> out;
        const auto& italian = italianMonths();
        for (size_t i = 0; i < italian.size(); ++i) out.emplace(italian[i], static_cast<int>(i) + 1);
        const char* english[] = {"january", "february", "march",     "april",   "may",      "june",
                                 "july",    "august",   "september", "october", "november", "december"};
        for (int i = 0; i < 12; ++i) out.emplace(english[i], i + 1);
        // Abbreviations only where the word is not a key already (emplace keeps the first).
        const std::pair<const char*, int> abbreviations[] = {{"gen", 1}, {"feb", 2},  {"apr", 4}, {"giu", 6},
                                                             {"lug", 7}, {"ott", 10}, {"nov", 11}};
        for (const auto& [word, month] : abbreviations) out.emplace(word, month);
        return out;
    }();
    return table;
}

const std::unordered_map<std::string, QueryInterpreter::Country>& QueryInterpreter::countries() {
    // Several words may lead to one country: "uk", "regno" and "inghilterra" all give the code GB.
    // Entries for the same country should repeat the same code and label, so that the filter does
    // not depend on the word typed.
    static const std::unordered_map<std::string, Country> table{
        {"italia", {"IT", "Italia"}},           {"italy", {"IT", "Italia"}},
        {"polonia", {"PL", "Polonia"}},         {"poland", {"PL", "Polonia"}},
        {"francia", {"FR", "Francia"}},         {"france", {"FR", "Francia"}},
        {"spagna", {"ES", "Spagna"}},           {"spain", {"ES", "Spagna"}},
        {"germania", {"DE", "Germania"}},       {"germany", {"DE", "Germania"}},
        {"portogallo", {"PT", "Portogallo"}},   {"portugal", {"PT", "Portogallo"}},
        {"grecia", {"GR", "Grecia"}},           {"greece", {"GR", "Grecia"}},
        {"giappone", {"JP", "Giappone"}},       {"japan", {"JP", "Giappone"}},
        {"inghilterra", {"GB", "Regno Unito"}}, {"regno", {"GB", "Regno Unito"}},
        {"uk", {"GB", "Regno Unito"}},          {"usa", {"US", "Stati Uniti"}},
        {"america", {"US", "Stati Uniti"}},     {"svizzera", {"CH", "Svizzera"}},
        {"austria", {"AT", "Austria"}},         {"olanda", {"NL", "Paesi Bassi"}},
        {"croazia", {"HR", "Croazia"}},         {"egitto", {"EG", "Egitto"}},
        {"marocco", {"MA", "Marocco"}}};
    return table;
}

std::string QueryInterpreter::label(FileKind kind) {
    switch (kind) {
        case FileKind::document: return "Documenti";
        case FileKind::photo: return "Foto";
        case FileKind::screenshot: return "Screenshot";
        case FileKind::other: return "Altro";
    }
    return "Altro";
}

// Without known senders and cities, just the built-in tables apply: periods, kinds, invoices and
// countries.
QueryInterpreter::QueryInterpreter() : calendar_(Calendar::current()) {}

QueryInterpreter::QueryInterpreter(const std::vector<std::string>& knownSources,
                                   const std::vector<std::string>& knownCities, Calendar calendar)
    : calendar_(std::move(calendar)) {
    for (const auto& source : knownSources) addKnownSource(source);
    for (const auto& city : knownCities) addKnownCity(city);
}

void QueryInterpreter::addKnownSource(std::string_view source) {
    std::string slug = Slug::make(source);
    // A name that yields no slug is skipped, since an empty entry could never equal a token.
    if (!slug.empty()) knownSources_.insert(std::move(slug));
}

bool QueryInterpreter::isFillerWord(std::string_view token) {
    // Single characters are what an elision leaves behind, such as the "l" of "l'anno". They never
    // become free words and are skipped in city keys.
    return token.size() == 1;
}

// Words that join the parts of a city's name («Reggio nell'Emilia», «Città di Castello»,
// «Cassano all'Ionio»): left out of city keys and skipped between the key's words in a query.
static bool isCityJoiner(const std::string& word) {
    static const std::unordered_set<std::string> elided{"nell", "dell", "dall", "all", "sull"};
    return QueryInterpreter::isFillerWord(word) || QueryInterpreter::stopWords().count(word) || elided.count(word);
}

// Reduces a city slug to its significant words: "reggio-nell-emilia" becomes "reggio-emilia". A
// name made up of joining words alone would leave nothing, so it keeps its full slug as the key.
std::string QueryInterpreter::cityKey(std::string_view slug) {
    std::string key;
    for (const std::string& word : splitSlug(std::string(slug))) {
        if (isCityJoiner(word)) continue;
        if (!key.empty()) key += '-';
        key += word;
    }
    return key.empty() ? std::string(slug) : key;
}

void QueryInterpreter::addKnownCity(std::string_view city) {
    std::string slug = Slug::make(city);
    if (slug.empty()) return;
    std::string key = cityKey(slug);
    // Two cities can share a key, and then the first one added keeps it. The exception is a city
    // whose full slug is the key itself: "reggio-emilia" takes the key from "reggio-nell-emilia"
    // even when added later, because it is the exact match.
    auto [entry, added] = cityKeys_.emplace(key, slug);
    if (!added && slug == key) entry->second = slug;
    // The move comes last because the lines above still read slug.
    knownCities_.insert(std::move(slug));
}

// Example: with "enel" a known sender, "fatture enel marzo 2023" gives a period labelled "Marzo
// 2023", the invoices category and a sender filter, while "fatture" and "enel" also remain free
// words.
ParsedQuery QueryInterpreter::parse(std::string_view text, Instant now) const {
    ParsedQuery result;
    result.original = std::string(text);
    const std::vector<std::string> tokens = splitSlug(Slug::make(text));
    // Tokens are flagged rather than removed, so positions stay valid for the city passes and for
    // building labels.
    std::vector<bool> consumed(tokens.size(), false);

    // Years and months; the last of each wins. A number before a currency word is an amount.
    std::optional<int> year;
    std::optional<int> month;
    for (size_t i = 0; i < tokens.size(); ++i) {
        // The bounds test must come before tokens[i + 1] is read, as the last token has no
        // successor.
        const bool amountFollows = i + 1 < tokens.size() && currencyWords().count(tokens[i + 1]);
        if (auto y = yearOf(tokens[i]); y && !amountFollows) {
            year = *y;
            consumed[i] = true;
        } else if (auto m = months().find(tokens[i]); m != months().end() && tokens[i].size() > 2) {
            month = m->second;
            consumed[i] = true;
        }
    }

    // The period: a phrase for last year overrides a written year.
    const std::string lowered = text::lowercased(text);
    const Calendar::Fields today = calendar_.fields(now);
    // A month still applies beside the phrase: during 2024, "marzo anno scorso" means March 2023.
    if (lowered.find("anno scorso") != std::string::npos || lowered.find("last year") != std::string::npos) {
        year = today.year - 1;
    } else if (month && !year) {
        // A month without a year means its latest occurrence, the current month included. In May
        // 2024, "agosto" gives August 2023, while "marzo" and "maggio" give 2024.
        year = *month > today.month ? today.year - 1 : today.year;
    }
    if (year) {
        if (month) {
            const Instant start = calendar_.startOfMonth(*year, *month);
            // For December this passes month 13 and relies on startOfMonth carrying it over to
            // January of the following year.
            const Instant end = calendar_.startOfMonth(*year, *month + 1);
            result.filters.push_back(QueryFilter::ofPeriod(
                start, end,
                capitalized(italianMonths()[static_cast<size_t>(*month - 1)]) + " " + std::to_string(*year)));
        } else {
            result.filters.push_back(QueryFilter::ofPeriod(
                calendar_.startOfMonth(*year, 1), calendar_.startOfMonth(*year + 1, 1), std::to_string(*year)));
        }
    }

    // Kinds (the first kind word only) and invoice words (which stay free words).
    bool hasKind = false;
    bool hasInvoices = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (consumed[i]) continue;
        // A second kind word is not consumed: in "foto pdf" the filter is for photos and "pdf"
        // goes on to the free words.
        if (auto kind = kindWords().find(tokens[i]); kind != kindWords().end() && !hasKind) {
            result.filters.push_back(QueryFilter::ofFileKind(kind->second, label(kind->second)));
            hasKind = true;
            consumed[i] = true;
            continue;
        }
        // The token is deliberately left unconsumed, so an invoice word both adds the category and
        // is searched as text. Further invoice words add no second filter.
        if (invoiceWords().count(tokens[i]) && !hasInvoices) {
            result.filters.push_back(QueryFilter::ofCategory(FileCategory::invoices, std::string(invoiceLabel)));
            hasInvoices = true;
        }
    }
    // Only documents are invoices: beside a photo or screenshot kind the category would match
    // no file at all («le foto ricevute su WhatsApp»), so it goes and the word stays free.
    auto kindFilter = std::find_if(result.filters.begin(), result.filters.end(),
                                   [](const QueryFilter& f) { return f.kind == QueryFilter::Kind::fileKind; });
    if (hasInvoices && kindFilter != result.filters.end() && !kindCanBeInvoice(kindFilter->fileKind)) {
        // At this point the invoices filter is the sole category filter, so erasing by kind
        // removes nothing else. The erase may invalidate kindFilter, which must not be used after
        // it.
        std::erase_if(result.filters, [](const QueryFilter& f) { return f.kind == QueryFilter::Kind::category; });
    }

    // Cities of several words, matched on token values whether consumed or not.
    auto labelOf = [&tokens](const std::vector<size_t>& positions) {
        std::string out;
        for (size_t at : positions) out += (out.empty() ? "" : " ") + capitalized(tokens[at]);
        return out;
    };
    for (const std::string& city : knownCities_) {
        // One-word cities wait for the later pass, where a country of the same name goes first.
        if (city.find('-') == std::string::npos) continue;
        const std::vector<std::string> words = splitSlug(city);
        if (words.empty() || tokens.size() < words.size()) continue;
        for (size_t j = 0; j + words.size() <= tokens.size(); ++j) {
            if (!std::equal(words.begin(), words.end(), tokens.begin() + static_cast<std::ptrdiff_t>(j))) continue;
            std::vector<size_t> positions;
            for (size_t k = j; k < j + words.size(); ++k) positions.push_back(k);
            result.filters.push_back(QueryFilter::ofCity(city, labelOf(positions)));
            for (size_t k : positions) consumed[k] = true;
        }
    }
    // The same cities as people say them: «Reggio Emilia» for «Reggio nell'Emilia». The key's
    // words are matched over the query's words with stop words and single letters skipped.
    std::vector<size_t> wordPositions;
    // Maps the significant words back to their token positions. For "reggio nell emilia" it holds
    // 0 and 2, so the key's two words become neighbours here.
    for (size_t i = 0; i < tokens.size(); ++i)
        if (!isCityJoiner(tokens[i])) wordPositions.push_back(i);
    for (const auto& [key, city] : cityKeys_) {
        if (key.find('-') == std::string::npos) continue;
        const std::vector<std::string> words = splitSlug(key);
        // Adding words.size() to j, rather than subtracting it from the unsigned size, keeps the
        // bound from wrapping round when the query has fewer words than the key.
        for (size_t j = 0; j + words.size() <= wordPositions.size(); ++j) {
            std::vector<size_t> positions(wordPositions.begin() + static_cast<std::ptrdiff_t>(j),
                                          wordPositions.begin() + static_cast<std::ptrdiff_t>(j + words.size()));
            // The previous pass has consumed all the tokens of a city it found, so without this
            // test the same city would get a second filter through its key.
            if (consumed[positions.front()]) continue;  // already named by its full slug
            bool same = true;
            for (size_t k = 0; k < words.size() && same; ++k) same = tokens[positions[k]] == words[k];
            if (!same) continue;
            result.filters.push_back(QueryFilter::ofCity(city, labelOf(positions)));
            // Consumes the whole span, including the joining words that were skipped between the
            // matches: positions 0 and 2 also consume token 1.
            for (size_t k = positions.front(); k <= positions.back(); ++k) consumed[k] = true;
        }
    }

    // Countries, then cities of one word.
    for (size_t i = 0; i < tokens.size(); ++i) {
        // The order of the tests settles clashes: a country wins over a city, and a city's own
        // slug wins over a shortened key. The last branch lets "aquila" find a city stored as
        // "l-aquila".
        if (consumed[i]) continue;
        if (auto country = countries().find(tokens[i]); country != countries().end()) {
            result.filters.push_back(QueryFilter::ofCountry(country->second.code, country->second.label));
            consumed[i] = true;
        } else if (knownCities_.count(tokens[i])) {
            result.filters.push_back(QueryFilter::ofCity(tokens[i], capitalized(tokens[i])));
            consumed[i] = true;
        } else if (auto keyed = cityKeys_.find(tokens[i]); keyed != cityKeys_.end()) {
            result.filters.push_back(QueryFilter::ofCity(keyed->second, capitalized(tokens[i])));
            consumed[i] = true;
        }
    }

    // Senders: never consumed, and never a second chip for a word some chip already shows.
    for (const std::string& token : tokens) {
        if (!knownSources_.count(token)) continue;
        // Comparing with the labels already present also stops repeats: once "enel" has added the
        // chip "Enel", a second "enel" in the query finds it and adds nothing.
        const bool shown = std::any_of(result.filters.begin(), result.filters.end(),
                                       [&](const QueryFilter& f) { return text::lowercased(f.label) == token; });
        if (!shown) result.filters.push_back(QueryFilter::ofSource(token, capitalized(token)));
    }

    // Runs last, when all passes have set their flags. Invoice words and senders were never
    // consumed by their own passes, so they are kept here, in the order typed.
    for (size_t i = 0; i < tokens.size(); ++i)
        if (!consumed[i] && !isFillerWord(tokens[i]) && !stopWords().count(tokens[i]))
            result.freeWords.push_back(tokens[i]);
    return result;
}

}  // namespace qx
