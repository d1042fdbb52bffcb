/*
 * Wraps SQLite connections and prepared statements so that destructors release the handles and
 * failures come back as values with an Italian sentence, SQLite's text and the numeric code. A
 * caller opens a connection, gets a statement from prepare() or cached(), binds values, then steps
 * through the rows or runs to the end. A failed bind is remembered in the statement and surfaces
 * at the next step, so binds can be chained unchecked. Column readers apply to the row of the
 * latest step, and reset() readies the statement for another round.
 */
#include "QXIndex/Sqlite.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace qx::sql {
namespace {

// SQLite words its errors in English for developers; the person reading ours gets the case in
// Italian first, with SQLite's own text after it for a report.
constexpr const char* otherError = "Errore dell'archivio";

const char* italianSentence(int code) {
    // Extended codes keep the primary code in their low byte: 266, a failed read, gives 10,
    // SQLITE_IOERR.
    switch (code & 0xff) {
        case SQLITE_CANTOPEN: return "Impossibile aprire l'archivio";
        case SQLITE_READONLY: return "L'archivio non si può modificare (disco o file di sola lettura)";
        case SQLITE_PERM:
        case SQLITE_AUTH: return "Permesso negato sull'archivio";
        case SQLITE_FULL: return "Il disco è pieno";
        case SQLITE_IOERR: return "Errore di lettura o scrittura sul disco";
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return "L'archivio è danneggiato";
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return "L'archivio è in uso da un altro programma";
        case SQLITE_NOMEM: return "Memoria insufficiente";
        case SQLITE_CONSTRAINT: return "Dati in conflitto con l'archivio";
        case SQLITE_TOOBIG: return "Dati troppo grandi per l'archivio";
        default: return otherError;
    }
}

Error errorWithCode(int code, const char* sqliteText) {
    return Error(std::string(italianSentence(code)) + ": " + (sqliteText ? sqliteText : sqlite3_errstr(code)), code);
}

Error errorOf(sqlite3* db, int rc) {
    // The connection knows more than the bare code, but it is null when SQLite could not even
    // allocate it; then rc alone supplies the text.
    const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    return errorWithCode(code, text ? text : sqlite3_errstr(rc));
}

}  // namespace

// The source is left with a null statement, which its destructor can finalize harmlessly. The
// connection pointer is only borrowed.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), db_(other.db_), bindError_(other.bindError_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
        db_ = other.db_;
        bindError_ = other.bindError_;
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
    // away before the step.
    const int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    // The first failure is kept, as later ones often follow from it.
    if (rc != SQLITE_OK && !bindError_) bindError_ = rc;
    return *this;
}

Statement& Statement::bind(int index, int64_t value) {
    const int rc = sqlite3_bind_int64(statement_, index, value);
    if (rc != SQLITE_OK && !bindError_) bindError_ = rc;
    return *this;
}

Statement& Statement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(statement_, index, value);
    if (rc != SQLITE_OK && !bindError_) bindError_ = rc;
    return *this;
}

Statement& Statement::bindBlob(int index, std::span<const uint8_t> bytes) {
    // A zero-length blob must stay a blob, not NULL: SQLite binds NULL for a null pointer.
    static const uint8_t empty = 0;
    const void* data = bytes.empty() ? &empty : bytes.data();
    const int rc = sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK && !bindError_) bindError_ = rc;
    return *this;
}

Statement& Statement::bindNull(int index) {
    const int rc = sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK && !bindError_) bindError_ = rc;
    return *this;
}

Result<bool> Statement::step() {
    // The statement is not run with a value missing. The stored code is cleared as it is reported.
    if (bindError_) {
        const int rc = std::exchange(bindError_, 0);
        return errorWithCode(rc, sqlite3_errstr(rc));
    }
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is read before the reset, which may replace the connection's error state.
    Error error = errorOf(db_, rc);
    sqlite3_reset(statement_);
    return error;
}

// Any rows produced are discarded. The statement is not reset here, so a second run with new
// values needs reset() first.
Status Statement::run() {
    while (true) {
        auto row = step();
        if (!row) return row.error();
        if (!*row) return {};
    }
}

void Statement::reset() {
    // SQLite refuses new bindings on a statement that has been stepped and not reset. Resetting
    // alone keeps the old values, so they are cleared too, and a parameter not bound again reads
    // as NULL.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    bindError_ = 0;
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}
int64_t Statement::int64(int column) const {
    return sqlite3_column_int64(statement_, column);
}
double Statement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string_view Statement::textView(int column) const {
    // Text is fetched before its size because fetching may convert the value, and the size must be
    // that of the converted form. The view lasts only until the next step, reset or conversion of
    // the column; text() makes a copy that outlives it.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string_view(data, static_cast<size_t>(size)) : std::string_view();
}

std::string Statement::text(int column) const {
    return std::string(textView(column));
}

std::span<const uint8_t> Statement::blob(int column) const {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    // NULL and a zero-length blob both give an empty span; isNull() tells them apart.
    return data ? std::span<const uint8_t>(data, static_cast<size_t>(size)) : std::span<const uint8_t>();
}

int Statement::columnCount() const {
    return sqlite3_column_count(statement_);
}

std::string Statement::columnName(int column) const {
    const char* name = sqlite3_column_name(statement_, column);
    return name ? name : "";
}

// The comparison is case-sensitive, the first of duplicate names wins, and -1 means none matches.
// The scan is linear, so look a column up once before looping over rows.
int Statement::columnIndex(std::string_view name) const {
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        const char* columnName = sqlite3_column_name(statement_, i);
        if (columnName && name == columnName) return i;
    }
    return -1;
}

Result<Database> Database::openWith(const std::string& name, int flags) {
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX drops SQLite's own lock on the connection, so callers must not use one
    // connection from two threads at once.
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Error error = errorOf(db, rc);
        // A failed open usually still yields a handle, which holds the message and must be closed
        // after it is read.
        sqlite3_close_v2(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    return Database(db);
}

Result<Database> Database::open(const std::string& path) {
    // An empty path gives a private in-memory database that vanishes when closed.
    return openWith(path.empty() ? ":memory:" : path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Database> Database::openReadOnly(const std::string& path) {
    auto opened = openWith(path, SQLITE_OPEN_READONLY);
    if (!opened) return opened;
    // A library in WAL mode needs its shared-memory file, which a read-only disk does not let
    // SQLite create: the first read fails. There the file is read as immutable (nobody can
    // write to that disk either).
    auto probe = opened->execute("SELECT count(*) FROM sqlite_master");
    // Only a failure to open a file leads to the immutable retry. After another error the
    // connection is returned as it is, and the caller's own reads will meet that error.
    if (probe || (probe.error().code & 0xff) != SQLITE_CANTOPEN) return opened;
    std::string uri = "file:";
    for (unsigned char c : path) {
        // In a URI these characters would start an escape, the query or the fragment: "a?b"
        // becomes "a%3Fb". The byte is unsigned so that UTF-8 bytes above 0x7F are not taken for
        // control characters.
        if (c == '%' || c == '?' || c == '#' || c < 0x20) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        } else {
            uri += char(c);
        }
    }
    uri += "?immutable=1";
    return openWith(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

std::string sentenceOnly(const Error& error) {
    // One code per distinct sentence is enough: SQLITE_NOTADB, for example, shares that of
    // SQLITE_CORRUPT. SQLITE_ERROR stands for the default sentence.
    static const int codes[] = {SQLITE_CANTOPEN, SQLITE_READONLY, SQLITE_PERM,  SQLITE_FULL,
                                SQLITE_IOERR,    SQLITE_CORRUPT,  SQLITE_BUSY,  SQLITE_NOMEM,
                                SQLITE_CONSTRAINT, SQLITE_TOOBIG, SQLITE_ERROR};
    for (int code : codes) {
        const std::string sentence = italianSentence(code);
        // The sentence must be followed by ": " and some detail; any other message is returned
        // whole.
        if (error.message.size() > sentence.size() + 2 && error.message.compare(0, sentence.size(), sentence) == 0 &&
            error.message.compare(sentence.size(), 2, ": ") == 0)
            return sentence;
    }
    return error.message;
}

// Cached statements refer to the SQLite handle, not to this object, so they stay valid when both
// move together.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // Cached statements are finalized before their connection closes. If a caller still holds
        // another statement, sqlite3_close_v2 defers the real close until that one is finalized.
        cache_.clear();
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Database::~Database() {
    cache_.clear();
    sqlite3_close_v2(db_);
}

Result<StatementLease> Database::cached(std::string_view sql) {
    auto found = cache_.find(std::string(sql));
    if (found == cache_.end()) {
        auto statement = prepare(sql);
        if (!statement) return statement.error();
        // The statement sits behind its own pointer, so its address holds while the cache grows.
        // Equal SQL text returns the same statement, so two overlapping uses would share one
        // cursor and its bindings.
        found = cache_.emplace(std::string(sql), std::make_unique<Statement>(std::move(*statement))).first;
    }
    return StatementLease(found->second.get());
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    // The length is passed because the view need not end in a zero byte. Only the first statement
    // of the text is compiled; execute() runs them all.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return errorOf(db_, rc);
    }
    return Statement(statement, db_);
}

Status Database::execute(std::string_view sql) {
    const std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return errorOf(db_, rc);
    return {};
}

Status Database::begin() {
    // IMMEDIATE takes the write lock at once, so a busy database is reported here and not halfway
    // through the writes.
    return execute("BEGIN IMMEDIATE");
}
Status Database::commit() {
    return execute("COMMIT");
}

void Database::rollback() {
    // Autocommit is on when no transaction is open, which includes the case where SQLite already
    // rolled back by itself after a serious error. This makes the call harmless after any failure.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int64_t Database::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}
int Database::changes() const {
    return sqlite3_changes(db_);
}
Error Database::lastError() const {
    // Meaningful right after a failed call: a later call on the connection may replace both code
    // and text.
    return errorOf(db_, sqlite3_errcode(db_));
}

}  // namespace qx::sql
