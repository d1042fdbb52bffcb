/*
 * Scores full-text matches inside SQLite and keeps the costly inputs of the formula between
 * queries. Installing registers two SQL functions that share one KeywordRanking object by raw
 * pointer. For the first row of a statement the rank gathers averages and phrase weights, taking
 * counts from the shared maps or from FTS5; later rows reuse them and add just their own
 * frequencies and length. Counting in parallel fills the same map beforehand, so it helps only
 * when it runs before the ranking statement. Writes on this connection empty the maps through
 * triggers, and commits from elsewhere are noticed when a statement starts.
 */
#include "QXIndex/KeywordRanking.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <thread>

namespace qx {
namespace {

// What the rank keeps for one statement: the average row length and each phrase's weight,
// read before its first row, and room for the phrase frequencies of a row.
struct StatementData {
    double averageLength = 0;
    std::vector<double> idf;
    // Indexed by phrase like idf, and refilled for each row so that ranking a row allocates
    // nothing here.
    std::vector<double> frequency;
};

// FTS5 calls this once for each row that matches the phrase. Any result other than SQLITE_OK would
// stop the walk early and leave the count short.
int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// The phrases of a match text as the library writes them: each quoted (the words hold no
// quotes), a star after it for a prefix, joined by OR.
std::vector<std::string> phrasesOf(std::string_view match) {
    std::vector<std::string> out;
    for (size_t open = match.find('"'); open != std::string_view::npos; open = match.find('"', open)) {
        const size_t close = match.find('"', open + 1);
        if (close == std::string_view::npos) break;
        // The star stays part of the phrase, so a prefix and a whole word get different keys, and
        // the piece can be bound to MATCH by itself. In "ab"* OR "c" the first quote is at 0 and
        // its close at 3, so end is 5 and the next search finds the quote at 9.
        const size_t end = close + 1 < match.size() && match[close + 1] == '*' ? close + 2 : close + 1;
        out.emplace_back(match.substr(open, end - open));
        open = end;
    }
    return out;
}

int statementData(const Fts5ExtensionApi* api, Fts5Context* fts, KeywordRanking& ranking, std::string_view match,
                  StatementData*& out) {
    // Auxiliary data lives as long as the statement's cursor, so all the work below is done for
    // the first ranked row and later rows return here.
    out = static_cast<StatementData*>(api->xGetAuxdata(fts, 0));
    if (out) return SQLITE_OK;
    // This must come before any remembered count is read, or counts from before another
    // connection's commit would enter the weights.
    int rc = ranking.checkOutsideChanges();
    if (rc != SQLITE_OK) return rc;
    auto data = std::make_unique<StatementData>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    // The column argument -1 above asks for the tokens of all columns together: 12 tokens in 3
    // rows give an average of 4.
    data->averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
    // Counts are remembered by phrase only when the match text names as many as FTS5 found.
    std::vector<std::string> named = phrasesOf(match);
    // Phrase i of FTS5 is paired with the i-th quoted piece. If the numbers differ the pairing
    // could give a phrase another one's count, so all are then counted afresh and none is stored.
    if (named.size() != static_cast<size_t>(phrases)) named.clear();
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        const int64_t* remembered = named.empty() ? nullptr : ranking.rememberedHits(named[static_cast<size_t>(i)]);
        if (remembered) {
            hits = *remembered;
        } else {
            if ((rc = api->xQueryPhrase(fts, i, &hits, countRow)) != SQLITE_OK) return rc;
            if (!named.empty()) ranking.rememberHits(named[static_cast<size_t>(i)], hits);
        }
        // BM25's inverse document frequency, floored where a phrase is in half the rows or more.
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        // With 10 rows, 2 hits give ln(8.5 / 2.5), about 1.22. With 5 hits the result is ln(1) = 0
        // and with 6 it is negative; both become 1e-6, so a common phrase never lowers a row's
        // score.
        if (idf <= 0.0) idf = 1e-6;
        data->idf.push_back(idf);
    }
    data->frequency.resize(static_cast<size_t>(phrases));
    // Ownership passes to FTS5 on the next line. If that call fails it has already run the
    // deleter, so out may be used only when the result is SQLITE_OK; rank tests for that before
    // touching it.
    out = data.get();
    return api->xSetAuxdata(fts, data.release(), [](void* p) { delete static_cast<StatementData*>(p); });
}

// qx_rank(table, match, weight...): the weights are per column, as bm25's; a column without one
// weighs 1.
void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argumentCount,
          sqlite3_value** arguments) {
    // k1 limits how much repeats of a phrase add, and b sets how strongly a row's length counts.
    // Both must equal the constants of FTS5's own bm25 for the scores to agree.
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    auto& ranking = *static_cast<KeywordRanking*>(api->xUserData(fts));
    if (argumentCount < 1) {
        sqlite3_result_error(context, "qx_rank: the match text is missing", -1);
        return;
    }
    const auto* matchText = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    // A NULL argument becomes an empty text, which names no phrases, so counts are then neither
    // looked up nor stored.
    const std::string_view match = matchText ? std::string_view(matchText) : std::string_view();
    const int weightCount = argumentCount - 1;
    sqlite3_value** weights = arguments + 1;
    StatementData* data = nullptr;
    int rc = statementData(api, fts, ranking, match, data);
    int instances = 0;
    if (rc == SQLITE_OK) {
        // The statement's rows share this vector; without the reset a row would inherit the
        // frequencies of the row ranked before it.
        std::fill(data->frequency.begin(), data->frequency.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK) {
            // Column 0 takes the first argument after the match text. With weights 2.0 and 1.0
            // given, column 2 and those after it fall back to 1.0.
            const double weight = weightCount > column ? sqlite3_value_double(weights[column]) : 1.0;
            // Weights are summed rather than occurrences: twice in a column of weight 2 and once
            // in one of weight 1 make a frequency of 5.
            data->frequency[static_cast<size_t>(phrase)] += weight;
        }
    }
    double length = 0.0;
    if (rc == SQLITE_OK) {
        const int64_t id = api->xRowid(fts);
        uint32_t tokens = ranking.rowLength(id);
        if (tokens == KeywordRanking::unknownLength) {
            int read = 0;
            rc = api->xColumnSize(fts, -1, &read);
            tokens = static_cast<uint32_t>(read);
            if (rc == SQLITE_OK) ranking.rememberRowLength(id, tokens);
        }
        length = static_cast<double>(tokens);
    }
    double score = 0.0;
    for (size_t i = 0; rc == SQLITE_OK && i < data->idf.size(); ++i) {
        const double f = data->frequency[i];
        // With f = 1 and a row of average length the factor is 2.2 / 2.2 = 1; at twice the average
        // it is 2.2 / 3.1, about 0.71. A phrase absent from the row has f = 0 and adds nothing.
        score += data->idf[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / data->averageLength)));
    }
    // The score is negated so that an ascending ORDER BY puts the best match first.
    if (rc == SQLITE_OK)
        sqlite3_result_double(context, -1.0 * score);
    else
        sqlite3_result_error_code(context, rc);
}

// qx_rank_forget(id): called by the triggers for every row written.
void forget(sqlite3_context* context, int, sqlite3_value** arguments) {
    static_cast<KeywordRanking*>(sqlite3_user_data(context))->forgetRow(sqlite3_value_int64(arguments[0]));
    sqlite3_result_null(context);
}

// TEMP triggers belong to this connection alone. Nothing is stored in the library file, and
// connections that lack qx_rank_forget can still write to it. An update forgets both ids because
// it may change the id.
constexpr const char* triggers = R"sql(
CREATE TEMP TRIGGER IF NOT EXISTS qx_rank_after_insert AFTER INSERT ON main.file BEGIN
  SELECT qx_rank_forget(new.id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS qx_rank_after_update AFTER UPDATE ON main.file BEGIN
  SELECT qx_rank_forget(old.id), qx_rank_forget(new.id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS qx_rank_after_delete AFTER DELETE ON main.file BEGIN
  SELECT qx_rank_forget(old.id);
END;
)sql";

}  // namespace

Result<std::shared_ptr<KeywordRanking>> KeywordRanking::install(sql::Database& db) {
    std::shared_ptr<KeywordRanking> ranking(new KeywordRanking());
    // The raw handle is kept instead of a reference to db, which Library moves into itself after
    // this call.
    ranking->db_ = db.handle();
    fts5_api* fts = nullptr;
    {
        // FTS5 hands out its interface through a bound pointer, which Statement does not bind.
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK) return db.lastError();
        sqlite3_bind_pointer(raw, 1, &fts, "fts5_api_ptr", nullptr);
        // The step makes fts5() write its interface pointer into fts. Its result is not needed:
        // success is judged below by whether fts was set.
        sqlite3_step(raw);
        sqlite3_finalize(raw);
    }
    if (!fts || fts->iVersion < 2) return Error("FTS5 non disponibile nell'archivio");
    // No destructor is passed, so SQLite does not keep the ranking alive; whoever receives the
    // returned pointer must hold it while statements can call the functions.
    if (fts->xCreateFunction(fts, "qx_rank", ranking.get(), rank, nullptr) != SQLITE_OK) return db.lastError();
    if (sqlite3_create_function_v2(db.handle(), "qx_rank_forget", 1, SQLITE_UTF8, ranking.get(), forget, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        return db.lastError();
    if (auto made = db.execute(triggers); !made) return made.error();
    return ranking;
}

KeywordRanking::~KeywordRanking() {
    // Finalizing null does nothing, so this also holds when the version was never queried. A
    // statement left open would keep the connection from closing completely.
    sqlite3_finalize(dataVersionQuery_);
}

int KeywordRanking::checkOutsideChanges() {
    int rc = SQLITE_OK;
    if (!dataVersionQuery_ &&
        (rc = sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &dataVersionQuery_, nullptr)) != SQLITE_OK)
        return rc;
    rc = sqlite3_step(dataVersionQuery_);
    const int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(dataVersionQuery_, 0) : -1;
    // The version is read before the reset, which discards the row. Resetting on failure too
    // leaves the statement ready for the next call.
    sqlite3_reset(dataVersionQuery_);
    // SQLITE_DONE without a row would not read as a failure to SQLite, so it is turned into a real
    // error code.
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    // The initial -1 differs from the first version read, so the first call clears maps that are
    // still empty and records the version.
    if (version != dataVersion_) {
        lengths_.clear();
        hits_.clear();
        dataVersion_ = version;
    }
    return SQLITE_OK;
}

void KeywordRanking::countInParallel(const std::string& match) {
    // The version is recorded before counting, so the check in statementData keeps these counts,
    // yet still drops them if another connection commits in the meantime.
    if (checkOutsideChanges() != SQLITE_OK) return;
    std::vector<std::string> phrases;
    for (std::string& phrase : phrasesOf(match))
        if (!hits_.count(phrase)) phrases.push_back(std::move(phrase));
    if (phrases.empty()) return;
    const char* file = sqlite3_db_filename(db_, "main");
    if (!file || !*file) return;  // in memory: nothing else can open it
    // Opened on first need, each by the thread that counts on it.
    if (counters_.empty()) counters_.resize(std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8));
    const std::string path = file;
    sqlite3_stmt* bounds = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT min(rowid), max(rowid) FROM file", -1, &bounds, nullptr) != SQLITE_OK) return;
    int64_t lowest = 0, highest = -1;
    // On an empty table min() still returns a row, holding NULL. The bounds then stay at 0 and -1,
    // and the function returns before starting threads.
    if (sqlite3_step(bounds) == SQLITE_ROW && sqlite3_column_type(bounds, 0) != SQLITE_NULL) {
        lowest = sqlite3_column_int64(bounds, 0);
        highest = sqlite3_column_int64(bounds, 1);
    }
    sqlite3_finalize(bounds);
    if (highest < lowest) return;
    const size_t parts = counters_.size();
    // Rounding up makes the stretches reach the highest id. Ids 1 to 100 over 4 parts give 99 / 4
    // + 1 = 25, so they start at 1, 26, 51 and 76; with few ids the last stretches are simply
    // empty.
    const int64_t step = (highest - lowest) / static_cast<int64_t>(parts) + 1;
    // counts[part][phrase], or -1 where counting failed.
    std::vector<std::vector<int64_t>> counts(parts, std::vector<int64_t>(phrases.size(), -1));
    std::vector<std::thread> threads;
    for (size_t part = 0; part < parts; ++part) {
        // part is captured by value because the loop goes on changing it. Each thread writes only
        // its own slot of counters_ and counts, so no lock is needed among them.
        threads.emplace_back([&, part] {
            const int64_t first = lowest + static_cast<int64_t>(part) * step;
            std::optional<sql::Database>& counter = counters_[part];
            if (!counter) {
                auto opened = sql::Database::openReadOnly(path);
                // The slot stays empty after a failed open, so the next call tries again; this
                // part's counts stay at -1.
                if (!opened) return;
                // The walks read the index's pages once; the system's file cache holds them.
                (void)opened->execute("PRAGMA cache_size = -512");
                counter = std::move(*opened);
            }
            auto statement =
                counter->cached("SELECT count(*) FROM file_fts WHERE file_fts MATCH ?1 AND rowid >= ?2 AND rowid < ?3");
            if (!statement) return;
            for (size_t i = 0; i < phrases.size(); ++i) {
                (*statement)->reset();
                (*statement)->bind(1, phrases[i]).bind(2, first).bind(3, first + step);
                auto row = (*statement)->step();
                if (!row || !*row) return;
                counts[part][i] = (*statement)->int64(0);
            }
        });
    }
    // The threads refer to local variables, so they must all end before counts is read or the
    // function returns.
    for (auto& thread : threads) thread.join();
    for (size_t i = 0; i < phrases.size(); ++i) {
        int64_t total = 0;
        // One failed part spoils the phrase: 4, -1, 2 stops at -1 and stores nothing, while 4, 0,
        // 2 stores 6. A partial sum would give the phrase too high a weight.
        for (size_t part = 0; part < parts && total >= 0; ++part)
            total = counts[part][i] < 0 ? -1 : total + counts[part][i];
        if (total >= 0) hits_[phrases[i]] = total;
    }
}

uint32_t KeywordRanking::rowLength(int64_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= lengths_.size()) return unknownLength;
    return lengths_[static_cast<size_t>(id)];
}

void KeywordRanking::rememberRowLength(int64_t id, uint32_t tokens) {
    // The largest value marks a length not read, so it cannot be stored as one. The id limit
    // bounds the table, which grows with the highest id rather than with the number of rows.
    if (id < 0 || id > largestRememberedID || tokens == unknownLength) return;
    // Growing by half keeps rising ids from resizing each time: at size 100, id 100 grows it to
    // 150 and id 400 to 401. The gaps are filled with unknownLength and so read as missing.
    if (static_cast<size_t>(id) >= lengths_.size())
        lengths_.resize(std::max(static_cast<size_t>(id) + 1, lengths_.size() * 3 / 2), unknownLength);
    lengths_[static_cast<size_t>(id)] = tokens;
}

// The pointer leads into hits_ and is valid only until the map is cleared, so a caller should copy
// the value at once.
const int64_t* KeywordRanking::rememberedHits(const std::string& phrase) const {
    auto found = hits_.find(phrase);
    return found == hits_.end() ? nullptr : &found->second;
}

void KeywordRanking::rememberHits(const std::string& phrase, int64_t hits) {
    hits_[phrase] = hits;
}

void KeywordRanking::forgetRow(int64_t id) {
    if (id >= 0 && static_cast<size_t>(id) < lengths_.size()) lengths_[static_cast<size_t>(id)] = unknownLength;
    // A written row can change the count of any phrase, and its words are not examined here, so
    // all counts go while other rows keep their lengths.
    hits_.clear();
}

}  // namespace qx
