// Hybrid search over the library: the records that pass a query's filters, ranked by one score
// that adds embedding similarity, the full-text keyword rank, the share of free words found in
// the file's name, sender and description, and a bonus per matching sender filter.
//
//   qx::SearchEngine engine(library);
//   engine.reload();                                   // whole library into memory
//   engine.update(stored);                             // after each upsert
//   auto query = engine.parse("fattura enel 2024", now);
//   auto hits = engine.search(query, queryVector, {}, 30);   // Result<std::vector<SearchHit>>
//
// Thread-safety: every call is safe from any thread. The engine keeps in memory only what a
// search reads of each record: the facts filters test, the words it is searched by already
// folded, and the vector as a byte a dimension with a scale (similarities within about 0.003
// of the float ones). The records of the hits are read from the library at the end of each
// search (slimmed: no embedding, text cut to 3000 characters). One mutex guards the cache and
// is held only to copy or swap pointers: searches work on an immutable snapshot, updates copy
// the small block of records they change. The library is never called while the mutex is held.
#pragma once

#include "QXCore/Calendar.h"
#include "QXIndex/FileRecord.h"
#include "QXIndex/Library.h"
#include "QXIndex/QueryInterpreter.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace qx {

struct SearchHit {
    FileRecord file;  // engine results: the slimmed record
    float score = 0;

    // The record's id, or -1 for a record never stored.
    int64_t id() const { return file.id.value_or(-1); }
    bool operator==(const SearchHit&) const = default;
};

class SearchEngine {
public:
    static constexpr int64_t keywordCandidates = 5000;
    static constexpr float keywordWeight = 0.45f;
    static constexpr float wordWeight = 0.25f;
    static constexpr float senderBonus = 0.2f;
    static constexpr float textSimilarityThreshold = 0.69f;
    static constexpr float imageSimilarityThreshold = 0.62f;
    static constexpr float cutStart = 1.0f;
    static constexpr float cutRatio = 0.5f;
    static constexpr size_t slimTextLength = 3000;
    static constexpr size_t moneyTextLength = 2000;
    static constexpr size_t mentionTextLength = 1500;
    static constexpr size_t reloadPage = 8192;  // records read from the library at a time
    static const std::vector<std::string>& moneyWords();

    // Periods and display dates are read in `calendar` (the machine's time zone by default).
    explicit SearchEngine(std::shared_ptr<Library> library, Calendar calendar = Calendar::current());
    ~SearchEngine();

    // Rebuilds everything from the library; on error nothing changes. Records updated or
    // removed while it runs are read again before the new cache takes over, so none is lost.
    Status reload();
    // Whether a reload() has completed: until then the cache holds only what update() brought.
    bool loaded() const;
    // Brings one stored record in (ignored without id); a record without embedding loses its vector.
    void update(const FileRecord& record);
    void remove(int64_t id);
    ParsedQuery parse(std::string_view text, Instant now) const;
    // Ranked hits, best first, at most `limit`. Fails only when the library fails to answer.
    Result<std::vector<SearchHit>> search(const ParsedQuery& query,
                                          const std::optional<std::vector<float>>& queryVector,
                                          const std::set<std::string>& removedFilters, size_t limit) const;
    // The same query answered from the library alone, for the time before the cache is loaded:
    // the keyword matches (the newest when a word is common) or, without free words, the rows
    // most recently stored, each tested against the filters and scored as search() scores them
    // without similarity. Rougher than search(), but it needs no cache.
    Result<std::vector<SearchHit>> searchLibrary(const ParsedQuery& query, const std::set<std::string>& removedFilters,
                                                 size_t limit) const;
    static constexpr int64_t libraryScanRows = 8192;  // rows searchLibrary reads at most without free words
    // Whether a record passes every filter (an empty list passes). Reads no engine state.
    bool matches(const FileRecord& record, const std::vector<QueryFilter>& filters) const;

    size_t count() const;
    // Called by reload() on its own thread once the library is read, before the new cache takes
    // over: a seam for tests to hold a load while they search.
    void setBeforeTakeover(std::function<void()> hook);

    // Internal layout, public only so the implementation's helpers can name it.
    struct Chunk;
    struct State;

private:
    std::shared_ptr<Library> library_;
    Calendar calendar_;
    mutable std::mutex lock_;
    std::shared_ptr<State> state_;                         // guarded by lock_
    std::shared_ptr<const QueryInterpreter> interpreter_;  // guarded by lock_
    uint64_t generation_ = 0;                              // guarded by lock_; counts changes of state_
    bool loaded_ = false;                                  // guarded by lock_
    std::function<void()> beforeTakeover_;                 // guarded by lock_
    int reloading_ = 0;                                    // guarded by lock_; reloads running
    std::set<int64_t> changedDuringReload_;                // guarded by lock_; ids to read again
};

}  // namespace qx
