// Narrow reads that the app model's services need: single columns, no whole records.
#include "QXIndex/Library.h"

#include "QXIndex/FileRecord.h"

namespace qx {

namespace {

// Steps the statement to its end, copying column 0 of each row. An error at any step returns that
// error alone, so a caller gets the complete list or none of it.
Result<std::vector<std::string>> firstColumn(sql::Statement& statement) {
    std::vector<std::string> values;
    for (;;) {
        auto row = statement.step();
        if (!row) return row.error();
        if (!*row) return values;
        values.push_back(statement.text(0));
    }
}

}  // namespace

Result<std::vector<std::string>> Library::proposedNamesIn(std::string_view folder, std::string_view exceptPath,
                                                          int64_t limit) {
    return read([&](sql::Database& db) -> Result<std::vector<std::string>> {
        auto statement = db.prepare(
            "SELECT proposedName FROM file WHERE status = ?1 AND proposedFolder = ?3 AND path != ?4 "
            "AND proposedName IS NOT NULL LIMIT ?2");
        if (!statement) return statement.error();
        // The binds follow the parameter numbers, not the order in which they appear in the SQL:
        // ?2 is the limit although it stands last in the text.
        statement->bind(1, rawValue(FileRecord::Status::proposed)).bind(2, limit).bind(3, folder).bind(4, exceptPath);
        return firstColumn(*statement);
    });
}

Result<std::vector<std::string>> Library::pathsWithTextMatching(std::string_view word, int64_t limit) {
    const std::string match = matchText({std::string(word)});
    // A word that gives no match text ends here with an empty list, because "text : ()" is not a
    // valid full-text query and would come back as an error.
    if (match.empty()) return std::vector<std::string>{};
    const std::string query = "text : (" + match + ")";
    return read([&](sql::Database& db) -> Result<std::vector<std::string>> {
        // Descending rowid puts the files with the highest ids first, so these are the ones the
        // limit keeps.
        auto statement = db.prepare(
            "SELECT file.path FROM file_fts JOIN file ON file.id = file_fts.rowid "
            "WHERE file_fts MATCH ?1 ORDER BY file_fts.rowid DESC LIMIT ?2");
        if (!statement) return statement.error();
        statement->bind(1, query).bind(2, limit);
        return firstColumn(*statement);
    });
}

}  // namespace qx
