// The file catalogue's SQLite schema and the few conversions its statements share. Internal to
// QXIndex.
#pragma once

#include "QXCore/Error.h"
#include "QXCore/Text.h"

#include <cstdint>
#include <string>
#include <utility>

namespace qx::sql {
class Database;
}

namespace qx::catalog {

// Connection settings and tables, created when missing.
Status prepareSchema(sql::Database& db);
// Stores one entry by path: ?1 path, ?2 name, ?3 folded name, ?4 kind, ?5 content type, ?6 size,
// ?7 modified (ms), ?8 generation of the refresh that saw it.
extern const char* const upsertSql;

int64_t toMillis(Instant date);
Instant fromMillis(int64_t millis);

// Bounds of the rows below a folder: paths between folder + "/" and folder + "0" ("0" follows
// "/" in byte order), so the path index serves the range.
std::pair<std::string, std::string> rangeBelow(std::string folder);

}  // namespace qx::catalog
