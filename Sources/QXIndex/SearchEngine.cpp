#include "QXIndex/SearchEngine.h"

#include "QXCore/Slug.h"
#include "QXIndex/ByteVectors.h"
#include "QXIndex/PackedTexts.h"
#include "QXIndex/SearchFolding.h"
#include "QXIndex/TextScan.h"
#include "QXIndex/WordCodedTexts.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <span>
#include <thread>
#include <unordered_set>

namespace qx {

// A block of slots. The cache keeps only what a search reads, in parallel arrays so that
// filter-only searches read nothing else, and with the texts folded once here instead of on
// every search, which a million records could not afford. Vectors are packed one after another
// in `pool`, a signed byte a dimension with a scale per slot (ByteVectors.h), each kind of text in its own pool: a handful of allocations per chunk instead of
// several per record. The records themselves stay in the library, which the hits are read from.
struct SearchEngine::Chunk {
    static constexpr uint32_t capacity = 1024;
    enum Flag : uint8_t { live = 1, failed = 2, hasDocType = 4, money = 8, image = 16, hasCountry = 32 };
    explicit Chunk(std::shared_ptr<SharedWordList> words) : mentions(capacity, std::move(words)) {}

    std::vector<int64_t> ids = std::vector<int64_t>(capacity, -1);
    std::vector<Instant::rep> displayDates = std::vector<Instant::rep>(capacity, 0);
    std::vector<uint8_t> kinds = std::vector<uint8_t>(capacity, 0);
    std::vector<uint8_t> categories = std::vector<uint8_t>(capacity, 0);
    std::vector<uint8_t> flags = std::vector<uint8_t>(capacity, 0);
    std::vector<uint32_t> vectorOffsets = std::vector<uint32_t>(capacity, 0);
    std::vector<uint32_t> vectorLengths = std::vector<uint32_t>(capacity, 0);
    std::vector<float> vectorScales = std::vector<float>(capacity, 0);
    std::vector<int8_t> pool;
    size_t liveFloats = 0;  // dimensions of the vectors in use, one byte each in `pool`
    PackedTexts words{capacity};  // Slug of name, sender and details: what free words are matched against
    // Slug of summary, details, name and the text's head: country and city mentions. The
    // largest text kept, coded by words of the list all chunks of a cache share.
    WordCodedTexts mentions;
    PackedTexts sources{capacity};    // Slug of the sender: sender bonus
    PackedTexts places{capacity};     // city key of the place's slug: city filter
    PackedTexts countries{capacity};  // the country code, when flagged hasCountry

    // Which slots mention a word, remembered per word: the country and city filters read each
    // file's text head, and the same filter comes back with every keystroke of a search. A copy
    // of the chunk starts with an empty memo (it is copied to be changed), and a chunk changed
    // in place clears it.
    struct MentionBits {
        std::bitset<capacity> known;
        std::bitset<capacity> mentioned;
    };
    struct MentionMemo {
        MentionMemo() = default;
        MentionMemo(const MentionMemo&) {}
        MentionMemo& operator=(const MentionMemo&) {
            clear();
            return *this;
        }
        std::shared_ptr<const MentionBits> find(const std::string& word) const {
            std::lock_guard guard(lock);
            auto found = byWord.find(word);
            return found == byWord.end() ? nullptr : found->second;
        }
        void store(const std::string& word, std::shared_ptr<const MentionBits> bits) const {
            std::lock_guard guard(lock);
            if (byWord.size() >= 64) byWord.clear();
            byWord[word] = std::move(bits);
        }
        void clear() const {
            std::lock_guard guard(lock);
            byWord.clear();
        }
        mutable std::mutex lock;
        mutable std::unordered_map<std::string, std::shared_ptr<const MentionBits>> byWord;
    };
    MentionMemo memo;
};

namespace {

// Display dates and slots by record id over a snapshot of the chunks, for the keyword search to
// tell the newest matches of a common word and which of them pass the filters: a table indexed
// by id when ids are dense (as the library's are), a hash map otherwise. Immutable once built;
// kept with the state until it changes.
class DatesByID {
public:
    explicit DatesByID(const std::vector<std::shared_ptr<SearchEngine::Chunk>>& chunks);
    std::optional<int64_t> find(int64_t id) const;
    // chunk * capacity + slot in the snapshot it was built from.
    std::optional<uint32_t> position(int64_t id) const;

private:
    static constexpr int64_t unknown = INT64_MIN;
    struct Entry {
        int64_t date = unknown;
        uint32_t position = 0;
    };
    const Entry* entry(int64_t id) const;
    bool dense_ = false;
    std::vector<Entry> byIndex_;
    std::unordered_map<int64_t, Entry> byID_;
};

}  // namespace

struct SearchEngine::State {
    std::vector<std::shared_ptr<Chunk>> chunks;
    // The words the chunks' mentions are coded by; a reload starts a new list.
    std::shared_ptr<SharedWordList> mentionWords = std::make_shared<SharedWordList>();
    std::unordered_map<int64_t, uint32_t> slotOfID;  // chunk * capacity + slot
    std::vector<uint32_t> freeSlots;
    uint32_t nextSlot = 0;
    std::shared_ptr<const DatesByID> dates;  // made by a reload, else by the first search that needs it
};

namespace {

using Chunk = SearchEngine::Chunk;
using State = SearchEngine::State;

// Everything the filter test and the ranking read of one record, built off the lock.
struct Prepared {
    std::string words;
    std::string mentions;
    std::string source;
    std::string placeKey;
    std::string countryCode;
    std::optional<ByteVector> vector;
    Instant::rep displayDate = 0;
    uint8_t kind = 0;
    uint8_t category = 0;
    uint8_t flags = 0;
};

// Everything the cache keeps of a record: its folding (read from the library when stored
// there, else made now) and its facts.
Prepared prepare(const FileRecord& record, const Calendar& calendar,
                 std::optional<SearchFolding> stored = std::nullopt) {
    SearchFolding folding = stored ? std::move(*stored) : SearchFolding::of(record);
    Prepared p;
    p.words = std::move(folding.words);
    p.mentions = std::move(folding.mentions);
    p.source = std::move(folding.source);
    p.placeKey = std::move(folding.placeKey);
    p.kind = static_cast<uint8_t>(record.kind);
    p.category = static_cast<uint8_t>(record.category);
    p.flags = Chunk::live;
    if (record.countryCode) {
        p.flags |= Chunk::hasCountry;
        p.countryCode = *record.countryCode;
    }
    if (record.status == FileRecord::Status::failed) p.flags |= Chunk::failed;
    if (record.docType)
        p.flags |= Chunk::hasDocType;
    else if (folding.money)
        p.flags |= Chunk::money;
    if (record.embeddingKind == "image") p.flags |= Chunk::image;
    p.displayDate = record.displayDate(calendar).time_since_epoch().count();
    if (auto floats = record.vector()) p.vector = ByteVector::of(*floats);
    return p;
}

// The filter test, over the fields a chunk keeps for each slot.
struct Facts {
    uint8_t kind;
    uint8_t category;
    uint8_t flags;
    Instant::rep displayDate;
    std::string_view countryCode;  // when flagged hasCountry
    std::string_view placeKey;
};

Facts factsOf(const Chunk& chunk, uint32_t slot) {
    return Facts{chunk.kinds[slot],        chunk.categories[slot],   chunk.flags[slot],
                 chunk.displayDates[slot], chunk.countries.at(slot), chunk.places.at(slot)};
}

// A filter with its folded word ready, so a search folds each word once.
struct ActiveFilter {
    const QueryFilter* filter;
    std::string mentionWord;  // Slug of the country label or the city slug
    std::string cityKey;      // city: the key places are compared by («Reggio Emilia» is «Reggio nell'Emilia»)
};

bool contains(std::string_view haystack, std::string_view needle) {
    return scan::contains(haystack, needle);
}

bool mentions(std::string_view mentioned, const std::string& word) {
    return !word.empty() && contains(mentioned, word);
}

// The same test over a chunk's coded mentions, with the word's finder for the chunk's list.
bool mentions(const Chunk& chunk, uint32_t slot, const std::string& word, const WordCodedTexts::Finder& finder) {
    return !word.empty() && chunk.mentions.contains(finder, slot);
}

// One finder per filter word for a whole snapshot (its chunks share one word list), made on
// first need by whichever thread needs it: the chunks' memos answer most keystrokes without.
class MentionFinders {
public:
    explicit MentionFinders(size_t filters)
        : once_(std::make_unique<std::once_flag[]>(filters)), made_(filters) {}
    const WordCodedTexts::Finder& of(const Chunk& chunk, size_t filter, const std::string& word) {
        std::call_once(once_[filter], [&] { made_[filter] = chunk.mentions.finder(word); });
        return made_[filter];
    }

private:
    std::unique_ptr<std::once_flag[]> once_;
    std::vector<WordCodedTexts::Finder> made_;
};

// `mentioned(i)` answers whether the record mentions the word of filter i.
template <typename Mentioned>
bool passes(const Facts& facts, const std::vector<ActiveFilter>& filters, Mentioned&& mentioned) {
    for (size_t i = 0; i < filters.size(); ++i) {
        const ActiveFilter& active = filters[i];
        const QueryFilter& f = *active.filter;
        switch (f.kind) {
            case QueryFilter::Kind::fileKind:
                if (facts.kind != static_cast<uint8_t>(f.fileKind)) return false;
                break;
            case QueryFilter::Kind::category:
                if (facts.category != static_cast<uint8_t>(f.category) &&
                    !(f.category == FileCategory::invoices && !(facts.flags & Chunk::hasDocType) &&
                      facts.kind == static_cast<uint8_t>(FileKind::document) && (facts.flags & Chunk::money)))
                    return false;
                break;
            case QueryFilter::Kind::period:
                if (facts.displayDate < f.start.time_since_epoch().count() ||
                    facts.displayDate >= f.end.time_since_epoch().count())
                    return false;
                break;
            case QueryFilter::Kind::country:
                if (!((facts.flags & Chunk::hasCountry) && facts.countryCode == f.value) && !mentioned(i)) return false;
                break;
            case QueryFilter::Kind::city:
                if (facts.placeKey != active.cityKey && !mentioned(i)) return false;
                break;
            case QueryFilter::Kind::source: break;
        }
    }
    return true;
}

std::vector<ActiveFilter> activate(const std::vector<QueryFilter>& filters, const std::set<std::string>& removed) {
    std::vector<ActiveFilter> out;
    for (const QueryFilter& f : filters) {
        if (removed.count(f.label)) continue;
        ActiveFilter active{&f, {}};
        if (f.kind == QueryFilter::Kind::country) active.mentionWord = Slug::make(f.label);
        if (f.kind == QueryFilter::Kind::city) {
            active.mentionWord = Slug::make(f.value);
            active.cityKey = QueryInterpreter::cityKey(active.mentionWord);
        }
        out.push_back(std::move(active));
    }
    return out;
}

// Keyword ranks by id: an open-addressing table, probed once per record per search.
class RankTable {
public:
    explicit RankTable(const std::vector<int64_t>& ids) {
        size_t capacity = 16;
        while (capacity < ids.size() * 2) capacity <<= 1;
        keys_.assign(capacity, empty);
        values_.assign(capacity, 0);
        mask_ = capacity - 1;
        for (size_t i = 0; i < ids.size(); ++i) {
            size_t at = hash(ids[i]) & mask_;
            while (keys_[at] != empty && keys_[at] != ids[i]) at = (at + 1) & mask_;
            if (keys_[at] == empty) {  // the first position of an id is its rank
                keys_[at] = ids[i];
                values_[at] = 1.0f / static_cast<float>(i + 1);
            }
        }
        size_ = ids.size();
    }
    std::optional<float> find(int64_t id) const {
        if (size_ == 0) return std::nullopt;
        for (size_t at = hash(id) & mask_;; at = (at + 1) & mask_) {
            if (keys_[at] == id) return values_[at];
            if (keys_[at] == empty) return std::nullopt;
        }
    }

private:
    static constexpr int64_t empty = INT64_MIN;
    static size_t hash(int64_t id) {
        return static_cast<size_t>(static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ULL >> 17);
    }
    std::vector<int64_t> keys_;
    std::vector<float> values_;
    size_t mask_ = 0;
    size_t size_ = 0;
};

DatesByID::DatesByID(const std::vector<std::shared_ptr<Chunk>>& chunks) {
    size_t count = 0;
    int64_t largest = -1;
    for (const auto& chunk : chunks)
        for (uint32_t slot = 0; slot < Chunk::capacity; ++slot)
            if (chunk->flags[slot] & Chunk::live) {
                ++count;
                largest = std::max(largest, chunk->ids[slot]);
            }
    dense_ = largest >= 0 && static_cast<size_t>(largest) <= 2 * count + 1024;
    if (dense_)
        byIndex_.assign(static_cast<size_t>(largest) + 1, Entry{});
    else
        byID_.reserve(count);
    for (size_t c = 0; c < chunks.size(); ++c) {
        const Chunk& chunk = *chunks[c];
        for (uint32_t slot = 0; slot < Chunk::capacity; ++slot) {
            const int64_t id = chunk.ids[slot];
            if (!(chunk.flags[slot] & Chunk::live) || (dense_ && id < 0)) continue;
            const Entry e{chunk.displayDates[slot], static_cast<uint32_t>(c * Chunk::capacity + slot)};
            if (dense_)
                byIndex_[static_cast<size_t>(id)] = e;
            else
                byID_[id] = e;
        }
    }
}

const DatesByID::Entry* DatesByID::entry(int64_t id) const {
    if (dense_) {
        if (id < 0 || static_cast<size_t>(id) >= byIndex_.size() || byIndex_[static_cast<size_t>(id)].date == unknown)
            return nullptr;
        return &byIndex_[static_cast<size_t>(id)];
    }
    auto found = byID_.find(id);
    return found == byID_.end() ? nullptr : &found->second;
}

std::optional<int64_t> DatesByID::find(int64_t id) const {
    const Entry* e = entry(id);
    return e ? std::optional(e->date) : std::nullopt;
}

std::optional<uint32_t> DatesByID::position(int64_t id) const {
    const Entry* e = entry(id);
    return e ? std::optional(e->position) : std::nullopt;
}

struct Candidate {
    float score;
    Instant::rep displayDate;
    int64_t id;
};

// Writes a prepared record into a slot of a chunk the caller owns alone.
void place(Chunk& chunk, uint32_t slot, int64_t id, const Prepared& p) {
    chunk.ids[slot] = id;
    chunk.displayDates[slot] = p.displayDate;
    chunk.kinds[slot] = p.kind;
    chunk.categories[slot] = p.category;
    chunk.flags[slot] = p.flags;
    chunk.liveFloats -= chunk.vectorLengths[slot];
    const uint32_t length = p.vector ? static_cast<uint32_t>(p.vector->values.size()) : 0;
    if (length > 0 && length == chunk.vectorLengths[slot]) {
        std::copy(p.vector->values.begin(), p.vector->values.end(), chunk.pool.begin() + chunk.vectorOffsets[slot]);
    } else {
        chunk.vectorOffsets[slot] = static_cast<uint32_t>(chunk.pool.size());
        if (length > 0) chunk.pool.insert(chunk.pool.end(), p.vector->values.begin(), p.vector->values.end());
    }
    chunk.vectorLengths[slot] = length;
    chunk.vectorScales[slot] = p.vector ? p.vector->scale : 0;
    chunk.liveFloats += length;
    chunk.words.set(slot, p.words);
    chunk.mentions.set(slot, p.mentions);
    chunk.sources.set(slot, p.source);
    chunk.places.set(slot, p.placeKey);
    chunk.countries.set(slot, p.countryCode);
}

// Grows the pools of a chunk once for a run of prepared records about to be placed in it.
void reserveFor(Chunk& chunk, std::span<const Prepared> run) {
    size_t floats = 0, words = 0, sources = 0, places = 0, countries = 0;
    for (const Prepared& p : run) {
        floats += p.vector ? p.vector->values.size() : 0;
        words += p.words.size();
        sources += p.source.size();
        places += p.placeKey.size();
        countries += p.countryCode.size();
    }
    chunk.pool.reserve(chunk.pool.size() + floats);
    chunk.words.reserve(words);
    chunk.sources.reserve(sources);
    chunk.places.reserve(places);
    chunk.countries.reserve(countries);
}

void clear(Chunk& chunk, uint32_t slot) {
    chunk.ids[slot] = -1;
    chunk.flags[slot] = 0;
    chunk.liveFloats -= chunk.vectorLengths[slot];
    chunk.vectorLengths[slot] = 0;
    for (PackedTexts* texts : {&chunk.words, &chunk.sources, &chunk.places, &chunk.countries}) texts->clear(slot);
    chunk.mentions.clear(slot);
}

// Replaced vectors and texts leave holes in the pools; repack once they outweigh the live ones.
void compactIfSparse(Chunk& chunk) {
    for (PackedTexts* texts : {&chunk.words, &chunk.sources, &chunk.places, &chunk.countries}) texts->compactIfSparse();
    chunk.mentions.compactIfSparse();
    if (chunk.pool.size() <= 2 * chunk.liveFloats + 4096) return;
    std::vector<int8_t> packed;
    packed.reserve(chunk.liveFloats);
    for (uint32_t slot = 0; slot < Chunk::capacity; ++slot) {
        const uint32_t length = chunk.vectorLengths[slot];
        const uint32_t offset = static_cast<uint32_t>(packed.size());
        if (length > 0)
            packed.insert(packed.end(), chunk.pool.begin() + chunk.vectorOffsets[slot],
                          chunk.pool.begin() + chunk.vectorOffsets[slot] + length);
        chunk.vectorOffsets[slot] = offset;
    }
    chunk.pool = std::move(packed);
}

size_t workerCount(size_t slots) {
    if (slots < 32768) return 1;
    const size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    return std::min<size_t>({hardware, 8, slots / 16384});
}

// Runs body(first, last) over [0, count) split into `workers` ranges, in parallel.
void parallelRanges(size_t count, size_t workers, const std::function<void(size_t, size_t, size_t)>& body) {
    if (workers <= 1) {
        body(0, 0, count);
        return;
    }
    std::vector<std::thread> threads;
    const size_t step = (count + workers - 1) / workers;
    for (size_t w = 0; w < workers; ++w) {
        const size_t first = std::min(count, w * step);
        const size_t last = std::min(count, first + step);
        threads.emplace_back(body, w, first, last);
    }
    for (auto& t : threads) t.join();
}

}  // namespace

const std::vector<std::string>& SearchEngine::moneyWords() {
    static const std::vector<std::string> words{"fattura",  "fatture",   "invoice",         "ricevuta", "receipt",
                                                "bolletta", "scontrino", "nota di credito", "billing",  "quietanza"};
    return words;
}

SearchEngine::SearchEngine(std::shared_ptr<Library> library, Calendar calendar)
    : library_(std::move(library)),
      calendar_(std::move(calendar)),
      state_(std::make_shared<State>()),
      interpreter_(
          std::make_shared<QueryInterpreter>(std::vector<std::string>{}, std::vector<std::string>{}, calendar_)) {}

SearchEngine::~SearchEngine() = default;

namespace {

// A chunk holding `rows` (each has an id) in its first slots. Rows the library holds no current
// folding for are folded here, and their foldings added to `unfolded` to be stored.
std::shared_ptr<Chunk> chunkOf(std::span<const Library::SearchRow> rows, const Calendar& calendar,
                               const std::shared_ptr<SharedWordList>& mentionWords,
                               std::vector<std::pair<int64_t, SearchFolding>>& unfolded) {
    std::vector<Prepared> prepared;
    prepared.reserve(rows.size());
    for (const Library::SearchRow& row : rows) {
        if (row.folding) {
            prepared.push_back(prepare(row.record, calendar, row.folding));
        } else {
            SearchFolding folding = SearchFolding::of(row.record);
            unfolded.emplace_back(*row.record.id, folding);
            prepared.push_back(prepare(row.record, calendar, std::move(folding)));
        }
    }
    auto chunk = std::make_shared<Chunk>(mentionWords);
    reserveFor(*chunk, prepared);
    for (uint32_t slot = 0; slot < rows.size(); ++slot) place(*chunk, slot, *rows[slot].record.id, prepared[slot]);
    chunk->mentions.settle();
    return chunk;
}

}  // namespace

namespace {

// Brings a record into a state its caller owns or guards; copies a chunk a search may hold.
void placeRecord(State& state, const FileRecord& record, const Prepared& prepared) {
    uint32_t slot;
    if (auto known = state.slotOfID.find(*record.id); known != state.slotOfID.end()) {
        slot = known->second;
    } else if (!state.freeSlots.empty()) {
        slot = state.freeSlots.back();
        state.freeSlots.pop_back();
        state.slotOfID.emplace(*record.id, slot);
    } else {
        slot = state.nextSlot++;
        if (slot / Chunk::capacity >= state.chunks.size()) state.chunks.push_back(std::make_shared<Chunk>(state.mentionWords));
        state.slotOfID.emplace(*record.id, slot);
    }
    auto& chunk = state.chunks[slot / Chunk::capacity];
    if (chunk.use_count() > 1) chunk = std::make_shared<Chunk>(*chunk);
    chunk->memo.clear();
    place(*chunk, slot % Chunk::capacity, *record.id, prepared);
    state.dates.reset();
    compactIfSparse(*chunk);
}

void removeRecord(State& state, int64_t id) {
    auto known = state.slotOfID.find(id);
    if (known == state.slotOfID.end()) return;
    const uint32_t slot = known->second;
    state.slotOfID.erase(known);
    state.freeSlots.push_back(slot);
    auto& chunk = state.chunks[slot / Chunk::capacity];
    if (chunk.use_count() > 1) chunk = std::make_shared<Chunk>(*chunk);
    chunk->memo.clear();
    clear(*chunk, slot % Chunk::capacity);
    state.dates.reset();
    compactIfSparse(*chunk);
}

}  // namespace

// The library is read a page at a time: at most two pages of full records (text and embedding)
// are held, the one being packed into chunks and the next one being read.
Status SearchEngine::reload() {
    static_assert(reloadPage % Chunk::capacity == 0);
    {
        std::lock_guard guard(lock_);
        ++reloading_;
    }
    struct Done {
        SearchEngine& engine;
        ~Done() {
            std::lock_guard guard(engine.lock_);
            if (--engine.reloading_ == 0) engine.changedDuringReload_.clear();
        }
    } done{*this};
    auto state = std::make_shared<State>();
    // Each sender word and place once; places in the order first met, which decides the name
    // a city key is shown by.
    std::unordered_set<std::string> sources;
    std::vector<std::string> cities;
    std::unordered_set<std::string> citiesSeen;
    // The next page is read while this one is packed: reading is the slower half, and alone.
    auto read = [this](int64_t after) {
        return std::async(std::launch::async,
                          [this, after] { return library_->searchRowsAfterID(after, static_cast<int64_t>(reloadPage)); });
    };
    auto pending = read(std::numeric_limits<int64_t>::min());
    while (true) {
        auto page = pending.get();
        if (!page) return page.error();
        const std::vector<Library::SearchRow>& records = *page;
        if (records.empty()) break;
        const bool lastPage = records.size() < reloadPage;
        if (!lastPage) pending = read(*records.back().record.id);

        // A page starts a new chunk (pages are whole chunks), and each worker fills whole
        // chunks: every slot of a chunk, its pools grown once, its mention words coded.
        const size_t runs = (records.size() + Chunk::capacity - 1) / Chunk::capacity;
        std::vector<std::shared_ptr<Chunk>> filled(runs);
        std::vector<std::vector<std::pair<int64_t, SearchFolding>>> unfolded(runs);
        // Filling a slot costs about what scanning eight does.
        const size_t workers = std::min(runs, workerCount(records.size() * 8));
        parallelRanges(runs, workers, [&](size_t, size_t first, size_t last) {
            for (size_t run = first; run < last; ++run)
                filled[run] =
                    chunkOf(std::span(records)
                                .subspan(run * Chunk::capacity)
                                .first(std::min<size_t>(Chunk::capacity, records.size() - run * Chunk::capacity)),
                            calendar_, state->mentionWords, unfolded[run]);
        });
        // Rows stored before the library kept foldings are folded this once (a library from an
        // older version migrates so on its first load). Failing to store them costs only time.
        for (const auto& run : unfolded) (void)library_->storeFoldings(run);
        for (const Library::SearchRow& row : records) {
            const FileRecord& record = row.record;
            if (record.source)
                for (auto& word : Slug::words(*record.source)) sources.insert(std::move(word));
            if (record.place && citiesSeen.insert(*record.place).second) cities.push_back(*record.place);
            state->slotOfID.emplace(*record.id, state->nextSlot++);
        }
        for (auto& chunk : filled) state->chunks.push_back(std::move(chunk));
        if (lastPage) break;
    }
    // Built here rather than by the first keyword search, which would wait for it. A record
    // brought in below drops it again, as any change does.
    state->dates = std::make_shared<const DatesByID>(state->chunks);
    auto interpreter =
        std::make_shared<QueryInterpreter>(std::vector<std::string>(sources.begin(), sources.end()), cities, calendar_);

    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        hook = beforeTakeover_;
    }
    if (hook) hook();
    // Records written while the pages were read may be missing from them or stale: each is read
    // again and brought into the new cache, off the lock, until none is left to take over with.
    std::unique_lock guard(lock_);
    while (!changedDuringReload_.empty()) {
        std::set<int64_t> changed;
        changed.swap(changedDuringReload_);
        guard.unlock();
        for (const int64_t id : changed) {
            auto row = library_->fileWithID(id);
            if (!row) return row.error();
            if (*row) {
                const FileRecord& record = **row;
                if (record.source)
                    for (const auto& word : Slug::words(*record.source))
                        interpreter->addKnownSource(word);
                if (record.place) interpreter->addKnownCity(*record.place);
                placeRecord(*state, record, prepare(record, calendar_));
            } else {
                removeRecord(*state, id);
            }
        }
        guard.lock();
    }
    state_ = std::move(state);
    interpreter_ = std::move(interpreter);
    loaded_ = true;
    ++generation_;
    return {};
}

void SearchEngine::setBeforeTakeover(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    beforeTakeover_ = std::move(hook);
}

bool SearchEngine::loaded() const {
    std::lock_guard guard(lock_);
    return loaded_;
}

void SearchEngine::update(const FileRecord& record) {
    if (!record.id) return;
    const Prepared prepared = prepare(record, calendar_);
    const std::vector<std::string> sourceWords = Slug::words(record.source.value_or(""));

    std::lock_guard guard(lock_);
    // Copy on write: a parse or search running now keeps the interpreter and chunks it took.
    if (interpreter_.use_count() > 1) interpreter_ = std::make_shared<QueryInterpreter>(*interpreter_);
    auto& interpreter = const_cast<QueryInterpreter&>(*interpreter_);
    for (const auto& word : sourceWords) interpreter.addKnownSource(word);
    if (record.place) interpreter.addKnownCity(*record.place);
    if (reloading_ > 0) changedDuringReload_.insert(*record.id);
    placeRecord(*state_, record, prepared);
    ++generation_;
}

void SearchEngine::remove(int64_t id) {
    std::lock_guard guard(lock_);
    if (reloading_ > 0) changedDuringReload_.insert(id);
    removeRecord(*state_, id);
    ++generation_;
}

size_t SearchEngine::count() const {
    std::lock_guard guard(lock_);
    return state_->slotOfID.size();
}

ParsedQuery SearchEngine::parse(std::string_view text, Instant now) const {
    std::shared_ptr<const QueryInterpreter> interpreter;
    {
        std::lock_guard guard(lock_);
        interpreter = interpreter_;
    }
    return interpreter->parse(text, now);
}

bool SearchEngine::matches(const FileRecord& record, const std::vector<QueryFilter>& filters) const {
    if (filters.empty()) return true;
    const Prepared p = prepare(record, calendar_);
    const Facts facts{p.kind, p.category, p.flags, p.displayDate, p.countryCode, p.placeKey};
    const std::vector<ActiveFilter> active = activate(filters, {});
    return passes(facts, active, [&](size_t i) { return mentions(p.mentions, active[i].mentionWord); });
}

Result<std::vector<SearchHit>> SearchEngine::search(const ParsedQuery& query,
                                                    const std::optional<std::vector<float>>& queryVector,
                                                    const std::set<std::string>& removedFilters, size_t limit) const {
    std::vector<std::shared_ptr<Chunk>> chunks;
    std::shared_ptr<const DatesByID> knownDates;
    uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        chunks = state_->chunks;
        knownDates = state_->dates;
        generation = generation_;
    }
    const std::vector<ActiveFilter> filters = activate(query.filters, removedFilters);
    const std::vector<std::string>& words = query.freeWords;
    MentionFinders mentionFinders(filters.size());  // outlives the keyword task below

    // Without free words there are no keyword ranks to wait for: the scan scores directly.
    // With them, it leaves per slot the similarity, the word term, the number of matching
    // sender filters and a verdict: passed the filters (1), kept even without a rank (2).
    const bool direct = words.empty();
    const size_t slots = chunks.size() * Chunk::capacity;
    std::vector<float> similarities(direct ? 0 : slots);
    std::vector<float> wordTerms(direct ? 0 : slots);
    std::vector<uint8_t> senderMatches(direct ? 0 : slots);
    std::vector<uint8_t> verdicts(direct ? 0 : slots);
    // Set once the scan has left its verdicts, which the keyword task reads (outlives it).
    std::promise<void> scanDone;
    const std::shared_future<void> scanned = scanDone.get_future().share();

    // The keyword query runs in SQLite while the cache is scanned; its ranks join the scores
    // in a second, cheap pass over what the scan left.
    std::future<Result<std::vector<int64_t>>> keywordSearch;
    if (!words.empty()) {
        // The future is waited for before search() returns, so the task may use the engine.
        keywordSearch = std::async(std::launch::async, [this, words, chunks, knownDates, generation, &filters,
                                                           &mentionFinders, &verdicts, scanned] {
            std::shared_ptr<const DatesByID> dates = knownDates;
            auto byID = [&]() -> const DatesByID& {
                if (!dates) {
                    dates = std::make_shared<const DatesByID>(chunks);
                    std::lock_guard guard(lock_);
                    if (generation_ == generation) state_->dates = dates;
                }
                return *dates;
            };
            auto dateOf = [&](int64_t id) { return byID().find(id); };
            // Only records that pass the filters compete for the newest matches. Sender filters
            // only add to the score, so they drop nothing.
            const bool filtering = std::any_of(filters.begin(), filters.end(), [](const ActiveFilter& f) {
                return f.filter->kind != QueryFilter::Kind::source;
            });
            // Once the scan is done its verdicts say it (live, not failed, passing the filters),
            // which a common word asking for hundreds of thousands of ids needs; until then each
            // record is tested here, so the keyword query never waits for the scan.
            bool scanKnown = false;
            auto keep = [&](int64_t id) {
                const std::optional<uint32_t> at = byID().position(id);
                if (!at) return false;
                if (!scanKnown) scanKnown = scanned.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                if (scanKnown) return verdicts[*at] != 0;
                const Chunk& chunk = *chunks[*at / Chunk::capacity];
                const uint32_t slot = *at % Chunk::capacity;
                if (chunk.flags[slot] & Chunk::failed) return false;
                return passes(factsOf(chunk, slot), filters, [&](size_t i) {
                    const std::string& word = filters[i].mentionWord;
                    return !word.empty() && mentions(chunk, slot, word, mentionFinders.of(chunk, i, word));
                });
            };
            return library_->keywordSearch(words, keywordCandidates, dateOf,
                                           filtering ? Library::RecordFilter(keep) : Library::RecordFilter());
        });
    }

    std::vector<const std::string*> senderWords;
    for (const ActiveFilter& f : filters)
        if (f.filter->kind == QueryFilter::Kind::source) senderWords.push_back(&f.filter->value);
    const bool byScore = !words.empty() || queryVector.has_value();
    const float* q = queryVector ? queryVector->data() : nullptr;
    const uint32_t qLength = queryVector ? static_cast<uint32_t>(queryVector->size()) : 0;

    auto better = [byScore](const Candidate& a, const Candidate& b) {
        if (byScore) return a.score != b.score ? a.score > b.score : a.id < b.id;
        return a.displayDate != b.displayDate ? a.displayDate > b.displayDate : a.id > b.id;
    };
    auto keepBest = [&](std::vector<Candidate>& list) {
        if (list.size() > limit) {
            std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(limit), list.end(), better);
            list.resize(limit);
        }
    };

    const size_t workers = workerCount(slots);
    std::vector<std::vector<Candidate>> found(workers);
    parallelRanges(chunks.size(), workers, [&](size_t worker, size_t first, size_t last) {
        std::vector<Candidate>& out = found[worker];
        std::vector<Chunk::MentionBits> mentionBits(filters.size());
        std::vector<bool> learned(filters.size());
        for (size_t c = first; c < last; ++c) {
            const Chunk& chunk = *chunks[c];
            for (size_t i = 0; i < filters.size(); ++i) {
                learned[i] = false;
                if (filters[i].mentionWord.empty()) continue;
                auto remembered = chunk.memo.find(filters[i].mentionWord);
                mentionBits[i] = remembered ? *remembered : Chunk::MentionBits{};
            }
            for (uint32_t slot = 0; slot < Chunk::capacity; ++slot) {
                const size_t at = c * Chunk::capacity + slot;
                const uint8_t flags = chunk.flags[slot];
                if (!(flags & Chunk::live) || (flags & Chunk::failed)) continue;
                const Facts facts = factsOf(chunk, slot);
                auto mentioned = [&](size_t i) {
                    Chunk::MentionBits& bits = mentionBits[i];
                    if (!bits.known.test(slot)) {
                        bits.known.set(slot);
                        const std::string& word = filters[i].mentionWord;
                        bits.mentioned.set(slot, mentions(chunk, slot, word, mentionFinders.of(chunk, i, word)));
                        learned[i] = true;
                    }
                    return bits.mentioned.test(slot);
                };
                if (!passes(facts, filters, mentioned)) continue;
                float similarity = 0;
                if (q && chunk.vectorLengths[slot] == qLength && qLength > 0)
                    similarity = ByteVector::dot(chunk.vectorScales[slot], chunk.pool.data() + chunk.vectorOffsets[slot],
                                                 q, qLength);
                uint8_t senders = 0;
                const std::string_view source = chunk.sources.at(slot);
                for (const std::string* sender : senderWords)
                    if (contains(source, *sender)) ++senders;
                if (direct) {
                    float score = similarity;
                    for (uint8_t i = 0; i < senders; ++i) score += senderBonus;
                    out.push_back(Candidate{score, chunk.displayDates[slot], chunk.ids[slot]});
                    continue;
                }
                size_t wordsFound = 0;
                const std::string_view haystack = chunk.words.at(slot);
                for (const std::string& word : words)
                    if (contains(haystack, word)) ++wordsFound;
                const float threshold = (flags & Chunk::image) ? imageSimilarityThreshold : textSimilarityThreshold;
                similarities[at] = similarity;
                wordTerms[at] = wordWeight * static_cast<float>(wordsFound) / static_cast<float>(words.size());
                senderMatches[at] = senders;
                verdicts[at] = (wordsFound > 0 || similarity >= threshold) ? 2 : 1;
            }
            for (size_t i = 0; i < filters.size(); ++i)
                if (learned[i])
                    chunk.memo.store(filters[i].mentionWord, std::make_shared<Chunk::MentionBits>(mentionBits[i]));
            // Only the best `limit` of a worker can reach the answer; trimming keeps memory flat.
            if (out.size() > 2 * limit + 4096) keepBest(out);
        }
    });

    scanDone.set_value();

    std::vector<int64_t> keywordIDs;
    if (keywordSearch.valid()) {
        auto found = keywordSearch.get();
        if (!found) return found.error();
        keywordIDs = std::move(*found);
    }
    const RankTable ranks(keywordIDs);

    // Second pass: add the keyword ranks and keep what the rules keep.
    auto rankAndKeep = [&](size_t worker, size_t first, size_t last) {
        std::vector<Candidate>& out = found[worker];
        for (size_t c = first; c < last; ++c) {
            const Chunk& chunk = *chunks[c];
            for (uint32_t slot = 0; slot < Chunk::capacity; ++slot) {
                const size_t at = c * Chunk::capacity + slot;
                if (!verdicts[at]) continue;
                const std::optional<float> rank = words.empty() ? std::nullopt : ranks.find(chunk.ids[slot]);
                if (verdicts[at] == 1 && !rank) continue;
                // Added in a fixed order: similarity, keyword term, word term, sender bonuses.
                float score = similarities[at];
                if (rank) score += *rank * keywordWeight;
                if (!words.empty()) score += wordTerms[at];
                for (uint8_t i = 0; i < senderMatches[at]; ++i) score += senderBonus;
                out.push_back(Candidate{score, chunk.displayDates[slot], chunk.ids[slot]});
            }
            // Only the best `limit` of a worker can reach the answer; trimming keeps memory flat.
            if (out.size() > 2 * limit + 4096) keepBest(out);
        }
        keepBest(out);
    };
    if (!direct) parallelRanges(chunks.size(), workers, rankAndKeep);

    std::vector<Candidate> all;
    for (auto& part : found) all.insert(all.end(), part.begin(), part.end());
    keepBest(all);
    std::sort(all.begin(), all.end(), better);
    if (byScore && !all.empty() && all.front().score >= cutStart) {
        const float floor = all.front().score * cutRatio;
        all.erase(std::find_if(all.begin(), all.end(), [floor](const Candidate& c) { return c.score < floor; }),
                  all.end());
    }

    // The hits' records come from the library, in one short access outside the lock. A record
    // deleted since the snapshot was taken is no longer a hit.
    if (all.empty()) return std::vector<SearchHit>{};
    std::vector<int64_t> ids;
    ids.reserve(all.size());
    for (const Candidate& c : all) ids.push_back(c.id);
    auto records = library_->hitsWithIDs(ids);
    if (!records) return records.error();
    std::vector<SearchHit> hits;
    hits.reserve(all.size());
    auto record = records->begin();
    for (const Candidate& c : all) {
        if (record == records->end()) break;
        if (record->id != c.id) continue;
        hits.push_back(SearchHit{std::move(*record), c.score});
        ++record;
    }
    return hits;
}

Result<std::vector<SearchHit>> SearchEngine::searchLibrary(const ParsedQuery& query,
                                                           const std::set<std::string>& removedFilters,
                                                           size_t limit) const {
    const std::vector<ActiveFilter> filters = activate(query.filters, removedFilters);
    const std::vector<std::string>& words = query.freeWords;
    // The rows come with the foldings stored with them, which folding each row here would cost
    // many times over.
    std::vector<Library::SearchRow> rows;
    if (!words.empty()) {
        auto ids = library_->keywordSearch(words, keywordCandidates);
        if (!ids) return ids.error();
        auto found = library_->searchRowsWithIDs(*ids);
        if (!found) return found.error();
        rows = std::move(*found);
    } else {
        auto found = library_->newestSearchRows(libraryScanRows);
        if (!found) return found.error();
        rows = std::move(*found);
    }
    std::vector<const std::string*> senderWords;
    for (const ActiveFilter& f : filters)
        if (f.filter->kind == QueryFilter::Kind::source) senderWords.push_back(&f.filter->value);

    std::vector<Candidate> found;
    for (size_t i = 0; i < rows.size(); ++i) {
        const FileRecord& record = rows[i].record;
        const Prepared p = prepare(record, calendar_, std::move(rows[i].folding));
        if (p.flags & Chunk::failed) continue;
        const Facts facts{p.kind, p.category, p.flags, p.displayDate, p.countryCode, p.placeKey};
        if (!passes(facts, filters, [&](size_t f) { return mentions(p.mentions, filters[f].mentionWord); })) continue;
        float score = 0;
        if (!words.empty()) {
            // Rows come in keyword rank order, each once.
            score += 1.0f / static_cast<float>(i + 1) * keywordWeight;
            size_t wordsFound = 0;
            for (const std::string& word : words)
                if (contains(p.words, word)) ++wordsFound;
            score += wordWeight * static_cast<float>(wordsFound) / static_cast<float>(words.size());
        }
        for (const std::string* sender : senderWords)
            if (contains(p.source, *sender)) score += senderBonus;
        found.push_back(Candidate{score, p.displayDate, *record.id});
    }
    const bool byScore = !words.empty();
    std::stable_sort(found.begin(), found.end(), [&](const Candidate& a, const Candidate& b) {
        return byScore ? a.score > b.score : a.displayDate > b.displayDate;
    });
    if (found.size() > limit) found.resize(limit);
    if (byScore && !found.empty() && found.front().score >= cutStart) {
        const float floor = found.front().score * cutRatio;
        std::erase_if(found, [floor](const Candidate& c) { return c.score < floor; });
    }
    std::vector<int64_t> ids;
    for (const Candidate& c : found) ids.push_back(c.id);
    auto records = library_->hitsWithIDs(ids);
    if (!records) return records.error();
    std::vector<SearchHit> out;
    auto record = records->begin();
    for (const Candidate& c : found) {
        if (record == records->end()) break;
        if (record->id != c.id) continue;
        out.push_back(SearchHit{std::move(*record), c.score});
        ++record;
    }
    return out;
}

}  // namespace qx
