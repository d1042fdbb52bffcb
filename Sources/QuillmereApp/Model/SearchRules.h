// The rules of local search and of its merge with the file catalogue's results, kept apart
// from the model so each is tested on its own. Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qxapp::search {

inline constexpr int libraryLimit = 30;        // hits asked of each library search
inline constexpr size_t looseSearchBelow = 5;  // a second, looser search when at most this many
inline constexpr size_t looseSearchAdds = 8;   // hits the looser search may add
inline constexpr size_t resultLimit = 40;      // hits returned by each search step
inline constexpr int catalogLimit = 60;        // results asked of the file catalogue
inline constexpr size_t textsRead = 30;        // catalogue results whose text is read
inline constexpr int quickTextLength = 2000;

// No catalogue search for this long ends a burst of typing: the catalogue hands back its readers.
inline constexpr std::chrono::seconds catalogQuietPeriod{30};

// A sentence needs a query vector when free words remain, or when it holds a letter outside
// the Latin script (an alphabetic code point above U+024F): such words are not in the
// keyword index's reach.
bool needsEmbedding(std::string_view text, const std::vector<std::string>& freeWords);

// Extensions whose text is read for a catalogue result the library has not read.
bool isQuickTextExtension(std::string_view lowerExtension);

// Appends to `hits` the first `looseSearchAdds` hits of `more` whose id is not yet among
// them. `Hit` exposes id().
template <typename Hit>
void appendUnseen(std::vector<Hit>& hits, const std::vector<Hit>& more) {
    std::unordered_set<long long> seen;
    for (const auto& hit : hits) seen.insert(hit.id());
    size_t added = 0;
    for (const auto& hit : more) {
        if (added == looseSearchAdds) break;
        if (seen.count(hit.id())) continue;
        hits.push_back(hit);
        ++added;
    }
}

// How an item the catalogue adds ranks against the library's hits.
struct AddedItem {
    bool isApp = false;
    bool isFolder = false;
    int nameMatches = 0;  // how many search words occur in its name
    bool partial = false;
    std::string path;
};

struct Anchors {
    std::vector<std::string> words;
    std::function<bool(const std::string&)> isMoneyWord;
    std::vector<std::string> moneyPrefixes;
};

// Base score by kind and name matches, -0.3 for a partial match, and at least 1.5 when every
// anchor word is found in the item's path (money words by any money prefix).
float addedItemScore(const AddedItem& item, size_t wordCount, const Anchors& anchors);

}  // namespace qxapp::search
