// The rank of the library's full-text matches: bm25 exactly as SQLite's FTS5 computes it (the
// same doubles, added in the same order, so matches come out in the same order), registered on
// the library's connection as qx_rank(file_fts, match, weight...), `match` being the text the
// statement matches. Two of its inputs FTS5 looks up again for every query are remembered on the
// connection instead:
//   - each row's length in tokens, a lookup in the index's size table for every ranked row,
//     kept once read (four bytes a file);
//   - each phrase's number of matching rows, a walk over every match of the phrase before the
//     first row is ranked, kept by phrase (as written in the match) until the next change.
// Temporary triggers on the file table forget a row when it is written, and every count with
// it; a change committed by another connection (PRAGMA data_version) forgets everything.
//
// A phrase's count is a walk over all its matches, which for a word in most of a million files
// costs more than the rest of the search: countInParallel() counts such phrases over stretches
// of the ids on several read-only connections of a library file at once, before they are ranked.
//
//   auto ranking = KeywordRanking::install(db);   // once, after the schema is migrated
//   SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 ORDER BY qx_rank(file_fts, ?1, 2.0, 1.0, ...)
//
// Not thread-safe: used only under the library's lock, like the connection. Internal to QXIndex.
#pragma once

#include "QXCore/Error.h"
#include "QXIndex/Sqlite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qx {

class KeywordRanking {
public:
    // Registers the rank function and the triggers that keep what it remembers current. The
    // ranking must be destroyed before the connection is closed.
    static Result<std::shared_ptr<KeywordRanking>> install(sql::Database& db);
    ~KeywordRanking();
    KeywordRanking(const KeywordRanking&) = delete;
    KeywordRanking& operator=(const KeywordRanking&) = delete;

    // Counts the phrases of `match` not counted yet, each stretch of the ids on its own read-only
    // connection at once; on a library in memory, or on any failure, leaves them to the rank.
    void countInParallel(const std::string& match);

    // Used by the SQL functions; public for them only.
    static constexpr uint32_t unknownLength = UINT32_MAX;
    // Forgets everything when another connection committed since the last call.
    int checkOutsideChanges();
    uint32_t rowLength(int64_t id) const;
    void rememberRowLength(int64_t id, uint32_t tokens);
    const int64_t* rememberedHits(const std::string& phrase) const;
    void rememberHits(const std::string& phrase, int64_t hits);
    void forgetRow(int64_t id);

private:
    KeywordRanking() = default;
    // Ids past this are ranked without remembering their length (a table indexed by id).
    static constexpr int64_t largestRememberedID = 64 << 20;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* dataVersionQuery_ = nullptr;
    int64_t dataVersion_ = -1;
    std::vector<uint32_t> lengths_;                       // by id; unknownLength when not read
    std::unordered_map<std::string, int64_t> hits_;       // by phrase
    std::vector<std::optional<sql::Database>> counters_;  // read-only, opened on first need
};

}  // namespace qx
