// Turns a search sentence written as one speaks, Italian or English («la fattura Google di
// aprile», «le foto di Siena», «screenshot dell'anno scorso»), into filters and free words.
//
//   qx::QueryInterpreter interpreter({"Google"}, {"Siena", "Reggio Emilia"});
//   qx::ParsedQuery q = interpreter.parse("la fattura Google di aprile", now);
//   // q.filters: period «Aprile 2025», "Fatture e ricevute", sender «Google»
//   // q.freeWords: {"fattura", "google"}
//
// Periods are local months and years in the interpreter's calendar (the machine's time zone
// unless one is passed). An interpreter is an immutable value after construction apart from
// addKnownSource/addKnownCity; parse() is const, never fails and any thread may call it.
#pragma once

#include "QXCore/Calendar.h"
#include "QXCore/Text.h"
#include "QXCore/Vocabulary.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx {

struct QueryFilter {
    enum class Kind { fileKind, category, period, country, city, source };

    Kind kind = Kind::source;
    FileKind fileKind = FileKind::other;          // fileKind
    FileCategory category = FileCategory::other;  // category
    Instant start{};                              // period: first instant
    Instant end{};                                // period: first instant after it
    std::string value;                            // country: ISO code; city: slug; source: slug word
    std::string label;                            // text of the chip, and the filter's identity

    static QueryFilter ofFileKind(FileKind kind, std::string label);
    static QueryFilter ofCategory(FileCategory category, std::string label);
    static QueryFilter ofPeriod(Instant start, Instant end, std::string label);
    static QueryFilter ofCountry(std::string code, std::string label);
    static QueryFilter ofCity(std::string slug, std::string label);
    static QueryFilter ofSource(std::string word, std::string label);

    const std::string& id() const { return label; }
    // The colour family of the filter's chip.
    FileCategory colorCategory() const;

    bool operator==(const QueryFilter&) const = default;
};

struct ParsedQuery {
    std::vector<QueryFilter> filters;    // in the order the parse adds them
    std::vector<std::string> freeWords;  // unconsumed tokens that are no stop words, in query order
    std::string original;                // the text as passed in

    bool operator==(const ParsedQuery&) const = default;
};

class QueryInterpreter {
public:
    // No known senders or cities, the machine's time zone.
    QueryInterpreter();
    // Both sets are slugged (entries with an empty slug dropped); a city of several words stays
    // one slug with "-" between the words.
    QueryInterpreter(const std::vector<std::string>& knownSources, const std::vector<std::string>& knownCities,
                     Calendar calendar = Calendar::current());

    ParsedQuery parse(std::string_view text, Instant now) const;

    void addKnownSource(std::string_view source);
    void addKnownCity(std::string_view city);
    const std::unordered_set<std::string>& knownSources() const { return knownSources_; }
    const std::set<std::string>& knownCities() const { return knownCities_; }
    const Calendar& calendar() const { return calendar_; }

    // "Documenti", "Foto", "Screenshot", "Altro".
    static std::string label(FileKind kind);

    // What a city is told apart by: its slug's words less stop words and single letters, so
    // "reggio-nell-emilia" and "reggio-emilia" (the name as people say it) share the key
    // "reggio-emilia". The slug itself when no word remains.
    static std::string cityKey(std::string_view slug);
    // Single letters left over from elisions («d'affitto», «l'estratto»): a query word of one
    // letter is found in nearly every name, so it is never a free word.
    static bool isFillerWord(std::string_view token);

    // The word tables, lower-case ASCII as Slug::make writes them.
    static const std::unordered_set<std::string>& stopWords();
    static const std::unordered_set<std::string>& currencyWords();
    static const std::unordered_set<std::string>& invoiceWords();
    static const std::unordered_map<std::string, FileKind>& kindWords();
    static const std::unordered_map<std::string, int>& months();
    static const std::vector<std::string>& italianMonths();
    struct Country {
        std::string code;
        std::string label;
    };
    static const std::unordered_map<std::string, Country>& countries();
    static constexpr std::string_view invoiceLabel = "Fatture e ricevute";

private:
    std::unordered_set<std::string> knownSources_;
    std::set<std::string> knownCities_;
    // City key -> the known slug a filter names: the slug equal to the key when known, else
    // the first one added.
    std::map<std::string, std::string> cityKeys_;
    Calendar calendar_;
};

}  // namespace qx

template <>
struct std::hash<qx::QueryFilter> {
    size_t operator()(const qx::QueryFilter& f) const noexcept {
        size_t h = static_cast<size_t>(f.kind);
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(static_cast<size_t>(f.fileKind));
        mix(static_cast<size_t>(f.category));
        mix(static_cast<size_t>(f.start.time_since_epoch().count()));
        mix(static_cast<size_t>(f.end.time_since_epoch().count()));
        mix(std::hash<std::string>{}(f.value));
        mix(std::hash<std::string>{}(f.label));
        return h;
    }
};
