// Row coding of the library's records: binding a record's columns to a statement and reading
// a row back by column name. Internal to QXIndex.
#pragma once

#include "QXIndex/FileRecord.h"
#include "QXIndex/Sqlite.h"

#include <array>
#include <string_view>

namespace qx::rows {

// Columns of table file after id, in table order; bindFile binds them to parameters 1...24.
inline constexpr std::array<std::string_view, 24> fileColumns{
    "path",        "originalName", "status",    "kind",     "category",     "source",
    "docType",     "docDate",      "details",   "summary",  "place",        "countryCode",
    "captureDate", "fileDate",     "addedDate", "text",     "proposedName", "proposedFolder",
    "reasons",     "projectID",    "embedding", "byteSize", "confidence",   "embeddingKind"};

void bindFile(sql::Statement& statement, const FileRecord& record);

// Column positions looked up once per statement, then used for every row.
class FileReader {
public:
    explicit FileReader(const sql::Statement& statement);
    Result<FileRecord> read(const sql::Statement& statement) const;

private:
    int id_ = -1;
    std::array<int, 24> columns_{};
};

Result<std::vector<FileRecord>> readFiles(sql::Statement& statement);

Error decodingError(std::string_view column, std::string_view value);
Result<Instant> readInstant(const sql::Statement& statement, int column, std::string_view name);

}  // namespace qx::rows
