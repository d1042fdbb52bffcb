// File operations of the library.
#include "QXIndex/Library.h"

#include "QXIndex/KeywordRanking.h"
#include "QXIndex/RecordRows.h"

#include "QXCore/Text.h"

#include <sqlite3.h>

#include <unordered_set>

namespace qx {
namespace {

// One read transaction over the many statements of one access: alone, each statement takes and
// drops the file's read lock (and a read mark of the log) again. Left out when the connection is
// already in a transaction.
class ReadTransaction {
public:
    explicit ReadTransaction(sql::Database& db)
        : db_(db), open_(sqlite3_get_autocommit(db.handle()) && db.execute("BEGIN").ok()) {}
    ~ReadTransaction() {
        if (open_) (void)db_.execute("COMMIT");
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sql::Database& db_;
    bool open_;
};


constexpr std::string_view insertFileSQL =
    "INSERT INTO file (path, originalName, status, kind, category, source, docType, docDate, details, summary, "
    "place, countryCode, captureDate, fileDate, addedDate, text, proposedName, proposedFolder, reasons, "
    "projectID, embedding, byteSize, confidence, embeddingKind, id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24, ?25)";
constexpr std::string_view updateFileSQL =
    "UPDATE file SET path = ?1, originalName = ?2, status = ?3, kind = ?4, category = ?5, source = ?6, "
    "docType = ?7, docDate = ?8, details = ?9, summary = ?10, place = ?11, countryCode = ?12, "
    "captureDate = ?13, fileDate = ?14, addedDate = ?15, text = ?16, proposedName = ?17, proposedFolder = ?18, "
    "reasons = ?19, projectID = ?20, embedding = ?21, byteSize = ?22, confidence = ?23, embeddingKind = ?24 "
    "WHERE id = ?25";

// A folder's paths are those that begin with the folder and "/", compared as bytes: the range
// [folder + "/", folder + "0") of the path index, "0" being the byte after "/". LIKE alone
// would fold ASCII case, and Linux names that differ only in case are different folders.
struct FolderRange {
    std::string lower;
    std::string upper;
    std::string likePattern;  // also checked, with "\" escaped before "%" and "_"
};

FolderRange folderRange(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder == "/") folder = "";
    FolderRange range;
    range.lower = std::string(folder) + "/";
    range.upper = std::string(folder) + "0";
    for (char c : folder) {
        if (c == '\\' || c == '%' || c == '_') range.likePattern.push_back('\\');
        range.likePattern.push_back(c);
    }
    range.likePattern += "/%";
    return range;
}

Result<std::optional<FileRecord>> oneFile(sql::Database& db, std::string_view query,
                                          const std::function<void(sql::Statement&)>& bind) {
    auto statement = db.prepare(query);
    if (!statement) return statement.error();
    bind(*statement);
    auto files = rows::readFiles(*statement);
    if (!files) return files.error();
    if (files->empty()) return std::optional<FileRecord>();
    return std::optional<FileRecord>(std::move(files->front()));
}

Status storeFolding(sql::Database& db, int64_t id, const SearchFolding& f) {
    auto lease = db.cached(
        "INSERT OR REPLACE INTO file_search (fileID, folding, words, mentions, source, placeKey, money, "
        "shownTextBytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!lease) return lease.error();
    sql::Statement& s = **lease;
    s.bind(1, id)
        .bind(2, SearchFolding::version)
        .bind(3, f.words)
        .bind(4, f.mentions)
        .bind(5, f.source)
        .bind(6, f.placeKey)
        .bind(7, int64_t{f.money})
        .bind(8, f.shownTextBytes);
    return s.run();
}

Result<FileRecord> upsertRow(sql::Database& db, const FileRecord& record);

// One record with its folding, inside the caller's transaction.
Result<FileRecord> upsertOne(sql::Database& db, const FileRecord& record, const SearchFolding& folding) {
    auto stored = upsertRow(db, record);
    if (!stored) return stored.error();
    if (auto folded = storeFolding(db, *stored->id, folding); !folded) return folded.error();
    return stored;
}

Result<FileRecord> upsertRow(sql::Database& db, const FileRecord& record) {
    FileRecord copy = record;
    if (!copy.id) {
        auto lookupLease = db.cached("SELECT id FROM file WHERE path = ?");
        if (!lookupLease) return lookupLease.error();
        sql::Statement& lookupRef = **lookupLease;
        lookupRef.bind(1, copy.path);
        auto row = lookupRef.step();
        if (!row) return row.error();
        if (*row) copy.id = lookupRef.int64(0);
    }
    // A record stored without its vector keeps the one computed earlier, and its kind.
    if (copy.id && !copy.embedding) {
        auto storedLease = db.cached("SELECT embedding, embeddingKind FROM file WHERE id = ?");
        if (!storedLease) return storedLease.error();
        sql::Statement& storedRef = **storedLease;
        storedRef.bind(1, *copy.id);
        auto row = storedRef.step();
        if (!row) return row.error();
        if (*row) {
            if (!storedRef.isNull(0)) {
                auto bytes = storedRef.blob(0);
                copy.embedding = std::vector<uint8_t>(bytes.begin(), bytes.end());
            }
            if (storedRef.isNull(1)) return rows::decodingError("embeddingKind", "NULL");
            copy.embeddingKind = storedRef.text(1);
        }
    }
    if (copy.id) {
        auto updateLease = db.cached(updateFileSQL);
        if (!updateLease) return updateLease.error();
        sql::Statement& updateRef = **updateLease;
        rows::bindFile(updateRef, copy);
        updateRef.bind(25, *copy.id);
        if (auto done = updateRef.run(); !done) return done.error();
        if (db.changes() > 0) return copy;
    }
    auto insertLease = db.cached(insertFileSQL);
    if (!insertLease) return insertLease.error();
    sql::Statement& insertRef = **insertLease;
    rows::bindFile(insertRef, copy);
    insertRef.bind(25, copy.id);
    if (auto done = insertRef.run(); !done) return done.error();
    copy.id = db.lastInsertRowId();
    return copy;
}

}  // namespace

// Records are folded before the connection is taken: folding costs more than storing.
Result<FileRecord> Library::upsert(const FileRecord& record) {
    const SearchFolding folding = SearchFolding::of(record);
    return write([&](sql::Database& db) { return upsertOne(db, record, folding); });
}

Result<std::vector<FileRecord>> Library::upsertAll(std::span<const FileRecord> records) {
    std::vector<SearchFolding> foldings;
    foldings.reserve(records.size());
    for (const FileRecord& record : records) foldings.push_back(SearchFolding::of(record));
    return write([&](sql::Database& db) -> Result<std::vector<FileRecord>> {
        std::vector<FileRecord> out;
        out.reserve(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            auto stored = upsertOne(db, records[i], foldings[i]);
            if (!stored) return stored.error();
            out.push_back(std::move(*stored));
        }
        return out;
    });
}

Result<std::optional<FileRecord>> Library::fileWithID(int64_t id) {
    return read([&](sql::Database& db) {
        return oneFile(db, "SELECT * FROM file WHERE id = ?", [&](sql::Statement& s) { s.bind(1, id); });
    });
}

Result<std::optional<FileRecord>> Library::fileAtPath(std::string_view path) {
    return read([&](sql::Database& db) {
        return oneFile(db, "SELECT * FROM file WHERE path = ?", [&](sql::Statement& s) { s.bind(1, path); });
    });
}

Result<std::unordered_map<std::string, Instant>> Library::knownDatesUnder(std::string_view folder) {
    const FolderRange range = folderRange(folder);
    return read([&](sql::Database& db) -> Result<std::unordered_map<std::string, Instant>> {
        auto statement =
            db.prepare("SELECT path, fileDate FROM file WHERE path >= ?1 AND path < ?2 AND path LIKE ?3 ESCAPE '\\'");
        if (!statement) return statement.error();
        statement->bind(1, range.lower).bind(2, range.upper).bind(3, range.likePattern);
        std::unordered_map<std::string, Instant> out;
        while (true) {
            auto row = statement->step();
            if (!row) return row.error();
            if (!*row) return out;
            if (statement->isNull(0)) return rows::decodingError("path", "NULL");
            auto date = rows::readInstant(*statement, 1, "fileDate");
            if (!date) return date.error();
            out[statement->text(0)] = *date;
        }
    });
}

Result<int64_t> Library::countUnder(std::string_view folder) {
    const FolderRange range = folderRange(folder);
    return read([&](sql::Database& db) -> Result<int64_t> {
        auto statement =
            db.prepare("SELECT count(*) FROM file WHERE path >= ?1 AND path < ?2 AND path LIKE ?3 ESCAPE '\\'");
        if (!statement) return statement.error();
        statement->bind(1, range.lower).bind(2, range.upper).bind(3, range.likePattern);
        auto row = statement->step();
        if (!row) return row.error();
        return *row ? statement->int64(0) : 0;
    });
}

Result<std::vector<FileRecord>> Library::filesWithStatus(FileRecord::Status status, int64_t limit) {
    return read([&](sql::Database& db) -> Result<std::vector<FileRecord>> {
        auto statement = db.prepare("SELECT * FROM file WHERE status = ? ORDER BY addedDate ASC LIMIT ?");
        if (!statement) return statement.error();
        statement->bind(1, rawValue(status)).bind(2, limit);
        return rows::readFiles(*statement);
    });
}

Result<std::vector<FileRecord>> Library::allFiles() {
    return read([&](sql::Database& db) -> Result<std::vector<FileRecord>> {
        auto statement = db.prepare("SELECT * FROM file");
        if (!statement) return statement.error();
        return rows::readFiles(*statement);
    });
}

Result<std::vector<FileRecord>> Library::filesAfterID(int64_t afterID, int64_t limit) {
    return read([&](sql::Database& db) -> Result<std::vector<FileRecord>> {
        auto statement = db.prepare("SELECT * FROM file WHERE id > ? ORDER BY id LIMIT ?");
        if (!statement) return statement.error();
        statement->bind(1, afterID).bind(2, limit);
        return rows::readFiles(*statement);
    });
}

namespace {

constexpr std::string_view foldingColumns =
    "s.folding AS foldingVersion, s.words AS foldedWords, s.mentions AS foldedMentions, s.source AS foldedSource, "
    "s.placeKey AS foldedPlaceKey, s.money AS foldedMoney, s.shownTextBytes AS foldedTextBytes";

// The folding of a row read with foldingColumns from position `first`, when current.
std::optional<SearchFolding> readFolding(const sql::Statement& s, int first) {
    if (s.isNull(first) || s.int64(first) != SearchFolding::version) return std::nullopt;
    SearchFolding f;
    f.words = s.text(first + 1);
    f.mentions = s.text(first + 2);
    f.source = s.text(first + 3);
    f.placeKey = s.text(first + 4);
    f.money = s.int64(first + 5) != 0;
    f.shownTextBytes = s.int64(first + 6);
    return f;
}

}  // namespace

namespace {

// Search rows as the cache loads them, from `where` on (a condition and an order on f): the
// texts are left out of rows whose folding is current, reading them was half the cost.
std::string searchRowsQuery(std::string_view where) {
    std::string columns = "f.id";
    for (std::string_view column : rows::fileColumns) {
        const std::string name(column);
        if (name == "text" || name == "summary" || name == "details")
            columns += ", CASE WHEN s.folding = " + std::to_string(SearchFolding::version) + " THEN '' ELSE f." + name +
                       " END AS " + name;
        else
            columns += ", f." + name;
    }
    return "SELECT " + columns + ", " + std::string(foldingColumns) +
           " FROM file AS f LEFT JOIN file_search AS s ON s.fileID = f.id " + std::string(where);
}

// Reads the rows of a statement made from searchRowsQuery, calling `take` with each.
template <typename Take>
Status readSearchRows(sql::Statement& statement, Take&& take) {
    const rows::FileReader reader(statement);
    const int first = 1 + static_cast<int>(rows::fileColumns.size());
    while (true) {
        auto row = statement.step();
        if (!row) return row.error();
        if (!*row) return {};
        auto record = reader.read(statement);
        if (!record) return record.error();
        take(Library::SearchRow{std::move(*record), readFolding(statement, first)});
    }
}

}  // namespace

Result<std::vector<Library::SearchRow>> Library::searchRowsAfterID(int64_t afterID, int64_t limit) {
    static const std::string query = searchRowsQuery("WHERE f.id > ? ORDER BY f.id LIMIT ?");
    return read([&](sql::Database& db) -> Result<std::vector<SearchRow>> {
        auto statement = db.prepare(query);
        if (!statement) return statement.error();
        statement->bind(1, afterID).bind(2, limit);
        std::vector<SearchRow> out;
        if (auto done = readSearchRows(*statement, [&](SearchRow row) { out.push_back(std::move(row)); }); !done)
            return done.error();
        return out;
    });
}

Result<std::vector<Library::SearchRow>> Library::searchRowsWithIDs(std::span<const int64_t> ids) {
    static const std::string query = searchRowsQuery("WHERE f.id = ?");
    return read([&](sql::Database& db) -> Result<std::vector<SearchRow>> {
        const ReadTransaction transaction(db);
        auto statement = db.cached(query);
        if (!statement) return statement.error();
        std::vector<SearchRow> out;
        out.reserve(ids.size());
        std::unordered_set<int64_t> seen;
        for (const int64_t id : ids) {
            if (!seen.insert(id).second) continue;
            (*statement)->reset();
            (*statement)->bind(1, id);
            if (auto done = readSearchRows(**statement, [&](SearchRow row) { out.push_back(std::move(row)); }); !done)
                return done.error();
        }
        return out;
    });
}

Result<std::vector<Library::SearchRow>> Library::newestSearchRows(int64_t limit) {
    static const std::string query = searchRowsQuery("ORDER BY f.id DESC LIMIT ?");
    return read([&](sql::Database& db) -> Result<std::vector<SearchRow>> {
        auto statement = db.prepare(query);
        if (!statement) return statement.error();
        statement->bind(1, limit);
        std::vector<SearchRow> out;
        if (auto done = readSearchRows(*statement, [&](SearchRow row) { out.push_back(std::move(row)); }); !done)
            return done.error();
        return out;
    });
}

Status Library::storeFoldings(std::span<const std::pair<int64_t, SearchFolding>> foldings) {
    if (foldings.empty()) return {};
    return write([&](sql::Database& db) -> Status {
        for (const auto& [id, folding] : foldings) {
            // A row deleted since it was read gets no folding.
            auto exists = db.cached("SELECT 1 FROM file WHERE id = ?");
            if (!exists) return exists.error();
            (*exists)->bind(1, id);
            auto row = (*exists)->step();
            if (!row) return row.error();
            if (!*row) continue;
            if (auto stored = storeFolding(db, id, folding); !stored) return stored;
        }
        return {};
    });
}

Result<std::vector<FileRecord>> Library::hitsWithIDs(std::span<const int64_t> ids) {
    // The shown part of the text is cut here, by the length stored with the folding; a row
    // without one is cut by counting its characters.
    static const std::string query = [] {
        std::string columns = "f.id";
        for (std::string_view column : rows::fileColumns) {
            if (column == "embedding") continue;
            if (column == "text")
                columns += ", CASE WHEN s.folding = " + std::to_string(SearchFolding::version) +
                           " THEN coalesce(CAST(substr(CAST(f.text AS BLOB), 1, s.shownTextBytes) AS TEXT), '') ELSE f.text END"
                           " AS text";
            else
                columns += ", f." + std::string(column);
        }
        return "SELECT " + columns + ", s.folding AS foldingVersion FROM file AS f LEFT JOIN file_search AS s ON s.fileID = f.id "
               "WHERE f.id = ?";
    }();
    return read([&](sql::Database& db) -> Result<std::vector<FileRecord>> {
        const ReadTransaction transaction(db);
        auto statement = db.cached(query);
        if (!statement) return statement.error();
        sql::Statement& s = **statement;
        const rows::FileReader reader(s);
        const int foldingColumn = static_cast<int>(rows::fileColumns.size());  // id first, embedding left out
        std::vector<FileRecord> out;
        out.reserve(ids.size());
        std::unordered_set<int64_t> seen;
        for (const int64_t id : ids) {
            if (!seen.insert(id).second) continue;
            s.reset();
            s.bind(1, id);
            auto row = s.step();
            if (!row) return row.error();
            if (!*row) continue;
            auto record = reader.read(s);
            if (!record) return record.error();
            const bool cut = !s.isNull(foldingColumn) && s.int64(foldingColumn) == SearchFolding::version;
            if (!cut && record->text.size() > SearchFolding::shownTextLength &&
                text::graphemeCount(record->text) > SearchFolding::shownTextLength)
                record->text = text::graphemePrefix(record->text, SearchFolding::shownTextLength);
            out.push_back(std::move(*record));
        }
        return out;
    });
}

Result<std::vector<FileRecord>> Library::filesWithIDs(std::span<const int64_t> ids) {
    // Up to `batch` ids per statement (one read transaction each), the last repeated to fill it.
    constexpr size_t batch = 32;
    static const std::string query = [] {
        std::string columns = "id";
        for (std::string_view column : rows::fileColumns)
            if (column != "embedding") columns += ", " + std::string(column);
        std::string marks = "?";
        for (size_t i = 1; i < batch; ++i) marks += ", ?";
        return "SELECT " + columns + " FROM file WHERE id IN (" + marks + ")";
    }();
    return read([&](sql::Database& db) -> Result<std::vector<FileRecord>> {
        auto statement = db.cached(query);
        if (!statement) return statement.error();
        const rows::FileReader reader(**statement);
        std::unordered_map<int64_t, FileRecord> found;
        for (size_t first = 0; first < ids.size(); first += batch) {
            const size_t last = std::min(ids.size(), first + batch);
            (*statement)->reset();
            for (size_t i = 0; i < batch; ++i) (*statement)->bind(int(i) + 1, ids[std::min(first + i, last - 1)]);
            while (true) {
                auto row = (*statement)->step();
                if (!row) return row.error();
                if (!*row) break;
                auto record = reader.read(**statement);
                if (!record) return record.error();
                const int64_t id = *record->id;
                found.emplace(id, std::move(*record));
            }
        }
        std::vector<FileRecord> out;
        out.reserve(found.size());
        for (const int64_t id : ids) {
            auto record = found.find(id);
            if (record == found.end()) continue;
            out.push_back(std::move(record->second));
            found.erase(record);
        }
        return out;
    });
}

void Library::releaseMemory() {
    read([](sql::Database& db) { (void)db.execute("PRAGMA shrink_memory"); });
}

Result<int64_t> Library::countWithStatus(std::optional<FileRecord::Status> status) {
    return read([&](sql::Database& db) -> Result<int64_t> {
        auto statement =
            db.prepare(status ? "SELECT count(*) FROM file WHERE status = ?" : "SELECT count(*) FROM file");
        if (!statement) return statement.error();
        if (status) statement->bind(1, rawValue(*status));
        auto row = statement->step();
        if (!row) return row.error();
        return *row ? statement->int64(0) : 0;
    });
}

Status Library::removeFile(std::string_view path) {
    return write([&](sql::Database& db) -> Status {
        auto statement = db.prepare("DELETE FROM file WHERE path = ?");
        if (!statement) return statement.error();
        statement->bind(1, path);
        return statement->run();
    });
}

Status Library::updatePath(std::string_view from, std::string_view to) {
    if (from == to) return {};
    return write([&](sql::Database& db) -> Status {
        auto drop = db.prepare("DELETE FROM file WHERE path = ?");
        if (!drop) return drop.error();
        drop->bind(1, to);
        if (auto done = drop->run(); !done) return done;
        auto move = db.prepare("UPDATE file SET path = ? WHERE path = ?");
        if (!move) return move.error();
        move->bind(1, to).bind(2, from);
        return move->run();
    });
}

namespace {

// The words that take part in a keyword query: double quotes and NUL removed (inside an FTS5
// string only '"' is special, and NUL would cut the query short), one-character words dropped.
std::vector<std::string> keywordWords(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& word : words) {
        std::string cleaned;
        cleaned.reserve(word.size());
        for (char c : word)
            if (c != '"' && c != '\0') cleaned.push_back(c);
        if (text::graphemeCount(cleaned) > 1) out.push_back(std::move(cleaned));
    }
    return out;
}

std::string phrase(const std::string& word, bool prefix) {
    return "\"" + word + (prefix ? "\"*" : "\"");
}

// Whether more than `cap` rows match: reading stops after cap + 1 rows for a plain word.
Result<bool> matchesMoreThan(sql::Database& db, const std::string& match, int64_t cap) {
    auto probe = db.cached("SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 LIMIT 1 OFFSET ?2");
    if (!probe) return probe.error();
    sql::Statement& s = **probe;
    s.bind(1, match).bind(2, cap);
    auto row = s.step();
    if (!row) return row.error();
    return *row;
}

}  // namespace

std::string Library::matchText(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : keywordWords(words)) {
        if (!out.empty()) out += " OR ";
        out += phrase(word, true);
    }
    return out;
}

namespace {

// bm25 over the weighted columns, computed by KeywordRanking with what it remembers.
// The match text is ?1 in every ranked statement.
constexpr std::string_view bm25Order = "ORDER BY qx_rank(file_fts, ?1, 2.0, 1.0, 3.0, 4.0, 2.0, 3.0, 1.0)";

Result<std::vector<int64_t>> readIDs(sql::Statement& statement) {
    std::vector<int64_t> ids;
    while (true) {
        auto row = statement.step();
        if (!row) return row.error();
        if (!*row) return ids;
        ids.push_back(statement.int64(0));
    }
}

// Up to this many matches of a common word, every match is read with its date and the newest
// are ranked. Past it, reading them all and ranking them where they lie would cost more than
// the search itself, so only the two ends of the ids are compared (see keywordSearch).
constexpr int64_t kDatedMatches = 20'000;
// The newest matches are picked out by a byte per id of their range; ids spread wider than this
// (only after millions of files came and went) are ranked as past kDatedMatches.
constexpr int64_t kMaxPickedSpan = 64 << 20;

// Dates of the given ids: the caller's, or the stored capture date, failing that the file date.
Result<std::vector<int64_t>> datesOf(sql::Database& db, const std::vector<int64_t>& ids,
                                     const Library::RecordDates& dates) {
    std::vector<int64_t> out;
    out.reserve(ids.size());
    if (dates) {
        for (int64_t id : ids) out.push_back(dates(id).value_or(INT64_MIN));
        return out;
    }
    auto statement =
        db.cached("SELECT CAST(strftime('%s', coalesce(captureDate, fileDate)) AS INTEGER) FROM file WHERE id = ?");
    if (!statement) return statement.error();
    for (int64_t id : ids) {
        sql::Statement& s = **statement;
        s.bind(1, id);
        auto row = s.step();
        if (!row) return row.error();
        out.push_back(*row && !s.isNull(0) ? s.int64(0) : INT64_MIN);
        s.reset();
    }
    return out;
}

// The newest `cap` of the ids (ties go to the higher id), in id order.
std::vector<int64_t> newestOf(const std::vector<int64_t>& ids, const std::vector<int64_t>& dates, int64_t cap) {
    std::vector<size_t> order(ids.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto newer = [&](size_t a, size_t b) { return dates[a] != dates[b] ? dates[a] > dates[b] : ids[a] > ids[b]; };
    if (static_cast<int64_t>(order.size()) > cap) {
        std::nth_element(order.begin(), order.begin() + cap, order.end(), newer);
        order.resize(static_cast<size_t>(cap));
    }
    std::vector<int64_t> out;
    out.reserve(order.size());
    for (size_t i : order) out.push_back(ids[i]);
    std::sort(out.begin(), out.end());
    return out;
}

// The middle date of a list, for telling which end of the ids holds the newer files.
int64_t medianDate(std::vector<int64_t> dates) {
    if (dates.empty()) return INT64_MIN;
    auto middle = dates.begin() + static_cast<std::ptrdiff_t>(dates.size() / 2);
    std::nth_element(dates.begin(), middle, dates.end());
    return *middle;
}

}  // namespace

namespace {

// The matches picked out of a match text, ranked: a byte per id of their range marks them (an
// id list would make the index run the whole match once per id, and a long literal list costs
// more to compile than to run). Ids spread wider than kMaxPickedSpan are ranked all together
// and the picked ones kept.
Result<std::vector<int64_t>> rankPicked(sql::Database& db, const std::string& match, std::vector<int64_t> picked,
                                        int64_t limit) {
    if (picked.empty()) return std::vector<int64_t>();
    std::sort(picked.begin(), picked.end());
    if (picked.back() - picked.front() < kMaxPickedSpan) {
        std::vector<uint8_t> marks(static_cast<size_t>(picked.back() - picked.front() + 1), 0);
        for (int64_t id : picked) marks[static_cast<size_t>(id - picked.front())] = 1;
        auto statement = db.cached(
            "SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 AND rowid >= ?3 AND rowid <= ?4 "
            "AND substr(?5, rowid - ?3 + 1, 1) = x'01' " +
            std::string(bm25Order) + " LIMIT ?2");
        if (!statement) return statement.error();
        (*statement)->bind(1, match).bind(2, limit).bind(3, picked.front()).bind(4, picked.back()).bindBlob(5, marks);
        return readIDs(**statement);
    }
    auto statement = db.cached("SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 " + std::string(bm25Order));
    if (!statement) return statement.error();
    (*statement)->bind(1, match);
    auto ranked = readIDs(**statement);
    if (!ranked) return ranked.error();
    std::vector<int64_t> out;
    for (int64_t id : *ranked) {
        if (static_cast<int64_t>(out.size()) == limit) break;
        if (std::binary_search(picked.begin(), picked.end(), id)) out.push_back(id);
    }
    return out;
}

}  // namespace

Result<std::vector<int64_t>> Library::keywordSearch(const std::vector<std::string>& words, int64_t limit,
                                                    const RecordDates& dates, const RecordFilter& keep) {
    const std::vector<std::string> kept = keywordWords(words);
    if (kept.empty() || limit <= 0) return std::vector<int64_t>();
    const int64_t cap = std::max(keywordCandidateCap, limit);
    return read([&](sql::Database& db) -> Result<std::vector<int64_t>> {
        const ReadTransaction transaction(db);
        // A prefix phrase makes FTS5 merge the postings of every token it covers before the first
        // row comes out, and bm25 then reads every candidate: for a word in most files that is
        // the whole library. So a word whose own token already matches more than the cap is
        // matched as that token alone, and past the cap only the newest matches are ranked.
        std::string match;
        bool anyCommon = false;
        for (const std::string& word : kept) {
            auto common = matchesMoreThan(db, phrase(word, false), cap);
            if (!common) return common.error();
            anyCommon = anyCommon || *common;
            if (!match.empty()) match += " OR ";
            match += phrase(word, !*common);
        }
        // Any word past the cap takes the whole match past it.
        auto past = anyCommon ? Result<bool>(true) : matchesMoreThan(db, match, cap);
        if (!past) return past.error();
        // The index's rowids are the file ids (the triggers keep both in step), so the rows need
        // no join with file: reading each matched file row would double the cost.
        if (!*past) {
            auto statement =
                db.cached("SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 " + std::string(bm25Order) + " LIMIT ?2");
            if (!statement) return statement.error();
            (*statement)->bind(1, match).bind(2, limit);
            return readIDs(**statement);
        }
        // Past the cap the phrases' counts, which the rank needs, are walks over many matches.
        ranking_->countInParallel(match);
        // Past the cap: the newest matches by date, whatever order their ids were given in (the
        // light indexer stores the newest files first).
        auto dated = matchesMoreThan(db, match, kDatedMatches);
        if (!dated) return dated.error();
        // With the caller's filters and few enough matches to read them all: those the filters
        // drop go, and the newest `cap` of the rest are ranked.
        if (keep && !*dated) {
            auto all = db.cached("SELECT rowid FROM file_fts WHERE file_fts MATCH ?1");
            if (!all) return all.error();
            (*all)->bind(1, match);
            auto ids = readIDs(**all);
            if (!ids) return ids.error();
            std::erase_if(*ids, [&](int64_t id) { return !keep(id); });
            if (static_cast<int64_t>(ids->size()) > cap) {
                auto keptDates = datesOf(db, *ids, dates);
                if (!keptDates) return keptDates.error();
                *ids = newestOf(*ids, *keptDates, cap);
            }
            return rankPicked(db, match, std::move(*ids), limit);
        }
        if (!*dated) {
            // Every match is read with its date; the newest are ranked where they lie.
            auto all = db.cached("SELECT rowid FROM file_fts WHERE file_fts MATCH ?1");
            if (!all) return all.error();
            (*all)->bind(1, match);
            auto ids = readIDs(**all);
            if (!ids) return ids.error();
            auto matchDates = datesOf(db, *ids, dates);
            if (!matchDates) return matchDates.error();
            std::vector<int64_t> newest = newestOf(*ids, *matchDates, cap);
            if (newest.empty()) return std::vector<int64_t>();
            if (newest.back() - newest.front() < kMaxPickedSpan) return rankPicked(db, match, std::move(newest), limit);
        }
        // Too many to read them all, or spread too wide: the newest matches are taken to lie
        // together at one end of the ids, as they do when files are stored newest first or
        // oldest first, and the end whose `cap` matches are the newer is ranked.
        auto lowest = db.cached("SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 ORDER BY rowid ASC LIMIT ?2");
        auto highest = db.cached("SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 ORDER BY rowid DESC LIMIT ?2");
        if (!lowest) return lowest.error();
        if (!highest) return highest.error();
        (*lowest)->bind(1, match).bind(2, cap);
        (*highest)->bind(1, match).bind(2, cap);
        auto low = readIDs(**lowest);
        if (!low) return low.error();
        auto high = readIDs(**highest);
        if (!high) return high.error();
        auto lowDates = datesOf(db, *low, dates);
        if (!lowDates) return lowDates.error();
        auto highDates = datesOf(db, *high, dates);
        if (!highDates) return highDates.error();
        const bool lowIsNewer = medianDate(*lowDates) > medianDate(*highDates);
        if (keep) {
            // The filters' matches are taken from the newer end, in id order, until `cap` of them
            // are found: a filter most files pass reads little more than `cap` ids, a narrow one
            // reads on towards the other end.
            auto stream = db.cached("SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 ORDER BY rowid " +
                                    std::string(lowIsNewer ? "ASC" : "DESC"));
            if (!stream) return stream.error();
            (*stream)->bind(1, match);
            std::vector<int64_t> kept;
            while (static_cast<int64_t>(kept.size()) < cap) {
                auto row = (*stream)->step();
                if (!row) return row.error();
                if (!*row) break;
                const int64_t id = (*stream)->int64(0);
                if (keep(id)) kept.push_back(id);
            }
            return rankPicked(db, match, std::move(kept), limit);
        }
        auto statement =
            db.cached("SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 AND rowid " +
                      std::string(lowIsNewer ? "<=" : ">=") + " ?3 " + std::string(bm25Order) + " LIMIT ?2");
        if (!statement) return statement.error();
        (*statement)->bind(1, match).bind(2, limit).bind(3, lowIsNewer ? low->back() : high->back());
        return readIDs(**statement);
    });
}

Status Library::setProject(int64_t fileID, std::optional<int64_t> projectID) {
    return write([&](sql::Database& db) -> Status {
        auto statement = db.prepare("UPDATE file SET projectID = ? WHERE id = ?");
        if (!statement) return statement.error();
        statement->bind(1, projectID).bind(2, fileID);
        return statement->run();
    });
}

Result<std::vector<FileRecord>> Library::filesInProject(int64_t projectID) {
    return read([&](sql::Database& db) -> Result<std::vector<FileRecord>> {
        auto statement = db.prepare("SELECT * FROM file WHERE projectID = ? ORDER BY fileDate DESC");
        if (!statement) return statement.error();
        statement->bind(1, projectID);
        return rows::readFiles(*statement);
    });
}

}  // namespace qx
