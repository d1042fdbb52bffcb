// The library database: every known file (table file, with its full-text index file_fts),
// projects, rules and the move journal, in one SQLite file.
//
//   auto library = qx::Library::standard();           // $XDG_DATA_HOME/Quillmere/library.sqlite
//   if (!library) library = qx::Library::inMemory();   // caller reports the first error
//   auto stored = (*library)->upsert(record);           // Result<FileRecord> with its id
//   auto ids = (*library)->keywordSearch({"fattura", "enel"}, 5000);
//
// Thread-safety: every call is safe from any thread. The library is one connection behind one
// mutex (a serial queue): each call is one access, each write one transaction, and the caller
// waits until it is done. Errors are SQLite's own text and extended code, passed on unchanged;
// rows that cannot be read into records fail the whole read with sql::undecodableRow.
//
// Folder queries (knownDatesUnder, countUnder) match paths exactly, byte for byte, on a path
// component boundary: "/a/Docs" is not under "/a/docs", "/a/docs2/x" is not under "/a/docs".
#pragma once

#include "QXCore/Error.h"
#include "QXIndex/FileRecord.h"
#include "QXIndex/SearchFolding.h"
#include "QXIndex/Sqlite.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx {

class KeywordRanking;

class Library {
public:
    // The standard place: $XDG_DATA_HOME (else ~/.local/share), "Quillmere", "library.sqlite";
    // missing folders are created. A file that is not a library is reported, never replaced.
    static Result<std::shared_ptr<Library>> standard();
    static std::string standardPath();
    // Opens or creates the database at path and migrates it. Its integrity is checked first
    // (PRAGMA quick_check): a damaged file fails with `damaged` and is left as it is. A library
    // on a read-only disk, or in a file or folder that cannot be written, opens read-only: every
    // read works, every write fails, and isReadOnly() tells.
    static Result<std::shared_ptr<Library>> open(const std::string& path);
    // A new, empty, migrated database in memory: the fallback when the file cannot be used.
    static Result<std::shared_ptr<Library>> inMemory();
    // "v1" ... "v5", in the order they are applied.
    static const std::vector<std::string>& migrationIdentifiers();

    bool isInMemory() const { return inMemory_; }
    bool isReadOnly() const { return readOnly_; }
    enum ErrorCode : int {
        notALibrary = 2102,  // another program's file stands where the library goes
        damaged = 2103,      // the integrity check found damage: "L'archivio è danneggiato: " + SQLite's finding
        outdated = 2104,     // read-only, and its schema is older than this program's
    };

    // Files. Each path has at most one row.
    Result<FileRecord> upsert(const FileRecord& record);
    // Stores many records in one transaction (bulk indexing); all or nothing.
    Result<std::vector<FileRecord>> upsertAll(std::span<const FileRecord> records);
    Result<std::optional<FileRecord>> fileWithID(int64_t id);
    Result<std::optional<FileRecord>> fileAtPath(std::string_view path);
    Result<std::unordered_map<std::string, Instant>> knownDatesUnder(std::string_view folder);
    Result<int64_t> countUnder(std::string_view folder);
    // Oldest addedDate first, at most limit rows.
    Result<std::vector<FileRecord>> filesWithStatus(FileRecord::Status status, int64_t limit);
    Result<std::vector<FileRecord>> allFiles();
    // Up to `limit` rows with an id above `afterID`, lowest id first: the table read in pages,
    // so a reader never holds every full row at once.
    Result<std::vector<FileRecord>> filesAfterID(int64_t afterID, int64_t limit);
    // A row as the search cache loads it: without its texts when its folding is current (the
    // folding holds what search needs of them), in full otherwise.
    struct SearchRow {
        FileRecord record;
        std::optional<SearchFolding> folding;  // only when of the current version
    };
    // Up to `limit` rows with an id above `afterID`, lowest id first.
    Result<std::vector<SearchRow>> searchRowsAfterID(int64_t afterID, int64_t limit);
    // The rows with these ids, in the order asked, each row once; ids without a row are left out.
    Result<std::vector<SearchRow>> searchRowsWithIDs(std::span<const int64_t> ids);
    // Up to `limit` rows most recently stored, highest id first.
    Result<std::vector<SearchRow>> newestSearchRows(int64_t limit);
    // Stores the foldings of rows that had none (or an old one), in one transaction.
    Status storeFoldings(std::span<const std::pair<int64_t, SearchFolding>> foldings);
    // The rows with these ids as a list of hits shows them: no embedding, the text cut to its
    // shown part, in the order asked, each row once; ids without a row are left out.
    Result<std::vector<FileRecord>> hitsWithIDs(std::span<const int64_t> ids);
    // The rows with these ids without their embeddings (what a list of hits shows), in the
    // order asked, each row once; ids without a row are left out.
    Result<std::vector<FileRecord>> filesWithIDs(std::span<const int64_t> ids);
    // Hands the connection's cached pages back to the allocator: after the whole table was read
    // once, they would stay resident until the next bulk write needs the room.
    void releaseMemory();
    // With no status, every row.
    Result<int64_t> countWithStatus(std::optional<FileRecord::Status> status);
    Status removeFile(std::string_view path);
    // Moves a record to a new path, dropping any record already at the destination.
    Status updatePath(std::string_view from, std::string_view to);
    // The date a record counts as by its id (any clock, only the order matters), or nothing for
    // a record the caller does not know, which counts as the oldest.
    using RecordDates = std::function<std::optional<int64_t>(int64_t id)>;
    // Ids of the best full-text matches, best first: every word of two or more characters is a
    // prefix phrase, any may match, ranked by bm25 over the weighted columns. When a word is so
    // common that more than keywordCandidateCap rows match, only the newest that many rows are
    // ranked, so one common word cannot make a query rank the whole library. Newest by `dates`
    // when given (the search engine knows every record's date in memory), else by capture date,
    // failing that the file date. Past 20,000 matches only the two ends of the ids are dated,
    // and the end holding the newer files is ranked: reading every match would cost more than
    // the search.
    //
    // `keep`, when given, says which records may be hits at all (the caller's filters): past
    // the cap the others are dropped before the newest are picked, so a filtered query never
    // loses its matches to newer files its filters would drop.
    using RecordFilter = std::function<bool(int64_t id)>;
    Result<std::vector<int64_t>> keywordSearch(const std::vector<std::string>& words, int64_t limit,
                                               const RecordDates& dates = {}, const RecordFilter& keep = {});
    static constexpr int64_t keywordCandidateCap = 5000;
    // The full-text match text keywordSearch uses ("" when no word qualifies).
    static std::string matchText(const std::vector<std::string>& words);
    // The proposed names of up to `limit` proposals waiting in `folder`, other than the one at
    // `exceptPath`: what a new proposal's name must not repeat.
    Result<std::vector<std::string>> proposedNamesIn(std::string_view folder, std::string_view exceptPath,
                                                     int64_t limit);
    // Paths of up to `limit` files whose read text holds a word starting with `word`, newest
    // rows first. Only the text column counts: names and details have their own matches.
    Result<std::vector<std::string>> pathsWithTextMatching(std::string_view word, int64_t limit);
    Status setProject(int64_t fileID, std::optional<int64_t> projectID);
    // Newest fileDate first.
    Result<std::vector<FileRecord>> filesInProject(int64_t projectID);

    // Projects, by name in binary order.
    Result<std::vector<ProjectRecord>> projects();
    Result<ProjectRecord> save(const ProjectRecord& project);

    // Rules.
    Result<std::vector<RuleRecord>> rules();
    Result<RuleRecord> save(const RuleRecord& rule);
    // A rule without id, or one already gone, deletes nothing.
    Status deleteRule(const RuleRecord& rule);

    // One read access to the connection, for the stores inside this module that share it (the
    // journal). Every statement on the library's file lives in this module.
    template <typename F>
    auto read(F&& body) -> decltype(body(std::declval<sql::Database&>())) {
        std::lock_guard guard(lock_);
        return body(db_);
    }
    // One write transaction. Durable writes are on disk when this returns (full sync), which
    // the journal needs before a file is touched; ordinary writes are atomic and ordered.
    enum class Durability { ordinary, durable };
    template <typename F>
    auto write(F&& body, Durability durability = Durability::ordinary)
        -> decltype(body(std::declval<sql::Database&>())) {
        std::lock_guard guard(lock_);
        const bool full = durability == Durability::durable && !inMemory_;
        if (full) (void)db_.execute("PRAGMA synchronous = FULL");
        auto result = sql::inTransaction(db_, [&] { return body(db_); });
        if (full) (void)db_.execute("PRAGMA synchronous = NORMAL");
        return result;
    }

private:
    enum class Kind { file, readOnlyFile, memory };
    Library(sql::Database db, Kind kind)
        : db_(std::move(db)), inMemory_(kind == Kind::memory), readOnly_(kind == Kind::readOnlyFile) {}
    static Result<std::shared_ptr<Library>> prepare(sql::Database db, Kind kind);
    // The library over a migrated connection, with the keyword rank installed on it.
    static Result<std::shared_ptr<Library>> withRanking(sql::Database db, Kind kind);

    std::mutex lock_;
    sql::Database db_;
    bool inMemory_;
    bool readOnly_;
    std::shared_ptr<KeywordRanking> ranking_;  // the keyword rank registered on db_
};

}  // namespace qx
