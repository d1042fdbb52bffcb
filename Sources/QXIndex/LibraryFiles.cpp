// File operations of the library.
#include "QXIndex/Library.h"
#include "QXIndex/RecordRows.h"

namespace qx {
namespace {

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

// One record, inside the caller's transaction.
Result<FileRecord> upsertOne(sql::Database& db, const FileRecord& record) {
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

Result<FileRecord> Library::upsert(const FileRecord& record) {
    return write([&](sql::Database& db) { return upsertOne(db, record); });
}

Result<std::vector<FileRecord>> Library::upsertAll(std::span<const FileRecord> records) {
    return write([&](sql::Database& db) -> Result<std::vector<FileRecord>> {
        std::vector<FileRecord> out;
        out.reserve(records.size());
        for (const FileRecord& record : records) {
            auto stored = upsertOne(db, record);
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

Result<std::unordered_map<std::string, Date>> Library::knownDatesUnder(std::string_view folder) {
    const FolderRange range = folderRange(folder);
    return read([&](sql::Database& db) -> Result<std::unordered_map<std::string, Date>> {
        auto statement = db.prepare(
            "SELECT path, fileDate FROM file WHERE path >= ?1 AND path < ?2 AND path LIKE ?3 ESCAPE '\\'");
        if (!statement) return statement.error();
        statement->bind(1, range.lower).bind(2, range.upper).bind(3, range.likePattern);
        std::unordered_map<std::string, Date> out;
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

Result<int64_t> Library::countWithStatus(std::optional<FileRecord::Status> status) {
    return read([&](sql::Database& db) -> Result<int64_t> {
        auto statement = db.prepare(status ? "SELECT count(*) FROM file WHERE status = ?" : "SELECT count(*) FROM file");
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

std::string phrase(const std::string& word, bool prefix) { return "\"" + word + (prefix ? "\"*" : "\""); }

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

constexpr std::string_view bm25Order = "ORDER BY bm25(file_fts, 2.0, 1.0, 3.0, 4.0, 2.0, 3.0, 1.0)";

Result<std::vector<int64_t>> readIDs(sql::Statement& statement) {
    std::vector<int64_t> ids;
    while (true) {
        auto row = statement.step();
        if (!row) return row.error();
        if (!*row) return ids;
        ids.push_back(statement.int64(0));
    }
}

// Past the cap, ranking reads the matches of one stretch of ids: the one holding most of the
// newest matches, within this many matches. Ranking reads each row it passes with its positions,
// which a whole library of matches would make slow; one stretch keeps it to a few milliseconds.
constexpr size_t kRankedStretch = 4 * static_cast<size_t>(Library::keywordCandidateCap);

// A common word's newest matches: every match is read with its date (cheap: no positions, no
// bm25), the newest `cap` are kept, and the stretch of ids that holds most of them is found.
struct NewestMatches {
    std::vector<int64_t> inStretch;      // newest matches inside the stretch, by id
    std::vector<int64_t> outside;        // the others, newest first
};

Result<NewestMatches> newestMatches(sql::Database& db, const std::string& match, int64_t cap,
                                    const Library::RecordDates& dates) {
    struct Dated {
        int64_t date;
        int64_t id;
    };
    std::vector<Dated> matches;  // in id order, as the index gives them
    auto statement = db.prepare(dates ? "SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 ORDER BY rowid"
                                      : "SELECT file_fts.rowid, "
                                        "CAST(strftime('%s', coalesce(file.captureDate, file.fileDate)) AS INTEGER) "
                                        "FROM file_fts JOIN file ON file.id = file_fts.rowid WHERE file_fts MATCH ?1 "
                                        "ORDER BY file_fts.rowid");
    if (!statement) return statement.error();
    statement->bind(1, match);
    while (true) {
        auto row = statement->step();
        if (!row) return row.error();
        if (!*row) break;
        const int64_t id = statement->int64(0);
        const std::optional<int64_t> date = dates ? dates(id) : std::optional(statement->int64(1));
        matches.push_back({date.value_or(INT64_MIN), id});
    }
    // The date from which a match is among the newest `cap` (ties go to the higher id).
    auto newer = [](const Dated& a, const Dated& b) { return a.date != b.date ? a.date > b.date : a.id > b.id; };
    std::vector<Dated> byDate = matches;
    const size_t kept = std::min(byDate.size(), static_cast<size_t>(cap));
    if (kept == 0) return NewestMatches{};
    std::nth_element(byDate.begin(), byDate.begin() + static_cast<std::ptrdiff_t>(kept - 1), byDate.end(), newer);
    const Dated last = byDate[kept - 1];
    auto isNewest = [&](const Dated& m) { return !newer(last, m); };

    // The stretch of at most kRankedStretch consecutive matches holding the most newest ones.
    size_t bestStart = 0, bestCount = 0, count = 0;
    for (size_t end = 0; end < matches.size(); ++end) {
        if (isNewest(matches[end])) ++count;
        if (end >= kRankedStretch && isNewest(matches[end - kRankedStretch])) --count;
        if (count > bestCount) {
            bestCount = count;
            bestStart = end >= kRankedStretch ? end + 1 - kRankedStretch : 0;
        }
    }
    NewestMatches out;
    std::vector<Dated> outside;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (!isNewest(matches[i])) continue;
        if (i >= bestStart && i < bestStart + kRankedStretch) out.inStretch.push_back(matches[i].id);
        else outside.push_back(matches[i]);
    }
    std::sort(outside.begin(), outside.end(), newer);
    for (const Dated& m : outside) out.outside.push_back(m.id);
    return out;
}

}  // namespace

Result<std::vector<int64_t>> Library::keywordSearch(const std::vector<std::string>& words, int64_t limit,
                                                    const RecordDates& dates) {
    const std::vector<std::string> kept = keywordWords(words);
    if (kept.empty() || limit <= 0) return std::vector<int64_t>();
    const int64_t cap = std::max(keywordCandidateCap, limit);
    return read([&](sql::Database& db) -> Result<std::vector<int64_t>> {
        // A prefix phrase makes FTS5 merge the postings of every token it covers before the first
        // row comes out, and bm25 then reads every candidate: for a word in most files that is
        // the whole library. So a word whose own token already matches more than the cap is
        // matched as that token alone, and past the cap only the newest matches are ranked.
        std::string match;
        for (const std::string& word : kept) {
            auto common = matchesMoreThan(db, phrase(word, false), cap);
            if (!common) return common.error();
            if (!match.empty()) match += " OR ";
            match += phrase(word, !*common);
        }
        auto past = matchesMoreThan(db, match, cap);
        if (!past) return past.error();
        // The index's rowids are the file ids (the triggers keep both in step), so the rows need
        // no join with file: reading each matched file row would double the cost.
        if (!*past) {
            auto statement = db.prepare("SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 " + std::string(bm25Order) +
                                        " LIMIT ?2");
            if (!statement) return statement.error();
            statement->bind(1, match).bind(2, limit);
            return readIDs(*statement);
        }
        // Past the cap: the newest matches by date, whatever order their ids were given in (the
        // light indexer stores the newest files first). Those in the stretch of ids that holds
        // most of them are ranked by bm25, then come the others, newest first; when the newest
        // files were stored together, as they are, the stretch holds them all. The "+" keeps the
        // id list out of the index's own lookup, which would run the whole match once per id.
        auto newest = newestMatches(db, match, cap, dates);
        if (!newest) return newest.error();
        std::vector<int64_t> ids;
        if (!newest->inStretch.empty()) {
            std::string sql =
                "SELECT rowid FROM file_fts WHERE file_fts MATCH ?1 AND rowid >= ?3 AND rowid <= ?4 AND +rowid IN (";
            for (size_t i = 0; i < newest->inStretch.size(); ++i)
                sql += (i ? "," : "") + std::to_string(newest->inStretch[i]);
            sql += ") " + std::string(bm25Order) + " LIMIT ?2";
            auto statement = db.prepare(sql);
            if (!statement) return statement.error();
            statement->bind(1, match).bind(2, limit).bind(3, newest->inStretch.front()).bind(4, newest->inStretch.back());
            auto ranked = readIDs(*statement);
            if (!ranked) return ranked.error();
            ids = std::move(*ranked);
        }
        for (int64_t id : newest->outside) {
            if (static_cast<int64_t>(ids.size()) >= limit) break;
            ids.push_back(id);
        }
        return ids;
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
