// A thin RAII layer over the sqlite3 C API. Values reach SQL only through bound parameters;
// every failure is returned as a qx::Error whose message is SQLite's own error text and whose
// code is SQLite's extended result code.
//
//   auto db = qx::sql::Database::open("/path/library.sqlite");
//   auto st = db->prepare("SELECT id FROM file WHERE path = ?");
//   st->bind(1, path);
//   while (true) { auto row = st->step(); if (!row) return row.error(); if (!*row) break; ... }
//
// Not thread-safe: one Database belongs to one owner, which serialises access (Library does it
// with its mutex). A Statement must not outlive its Database.
#pragma once

#include "QXCore/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qx::sql {

// Codes of errors raised here that are not SQLite's own failures.
enum ErrorCode : int {
    undecodableRow = 2101,  // a row could not be turned into a value
};

class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are 1-based, as in SQLite. Texts and blobs are copied by SQLite.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bindBlob(int index, std::span<const uint8_t> bytes);
    Statement& bindNull(int index);
    template <typename T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }

    // true while a row is ready, false when done; an error otherwise. A binding error made
    // earlier is reported by the first step.
    Result<bool> step();
    // Runs to completion, ignoring rows.
    Status run();
    void reset();

    bool isNull(int column) const;
    int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::string_view textView(int column) const;  // valid until the next step
    std::span<const uint8_t> blob(int column) const;
    int columnCount() const;
    std::string columnName(int column) const;
    // Column index by name, or -1.
    int columnIndex(std::string_view name) const;

private:
    friend class Database;
    Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
    sqlite3_stmt* statement_ = nullptr;
    sqlite3* db_ = nullptr;
    int bindError_ = 0;
};

// A cached statement lent out for one use: reset and unbound when the lease ends, so it never
// keeps a read open between accesses.
class StatementLease {
public:
    explicit StatementLease(Statement* statement) : statement_(statement) {}
    StatementLease(StatementLease&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;
    StatementLease& operator=(StatementLease&&) = delete;
    ~StatementLease() {
        if (statement_) statement_->reset();
    }
    Statement* operator->() const { return statement_; }
    Statement& operator*() const { return *statement_; }

private:
    Statement* statement_;
};

class Database {
public:
    // Opens (creating when missing) a database file for reading and writing; ":memory:" or an
    // empty path gives a private database in memory.
    static Result<Database> open(const std::string& path);
    // Opens an existing database file for reading only: nothing is created or written, also on
    // a read-only disk.
    static Result<Database> openReadOnly(const std::string& path);

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    Result<Statement> prepare(std::string_view sql);
    // A statement prepared once per connection and reused: for statements run many times in a
    // row (bulk writes), where preparing costs as much as running.
    Result<StatementLease> cached(std::string_view sql);
    // Runs one or more statements without parameters.
    Status execute(std::string_view sql);
    // Starts, commits and rolls back a write transaction (BEGIN IMMEDIATE).
    Status begin();
    Status commit();
    void rollback();

    int64_t lastInsertRowId() const;
    int changes() const;
    Error lastError() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    // Opens `name` with `flags`, no mutex (a connection stays on one thread) and extended
    // result codes on; the half-opened handle is closed when the open fails.
    static Result<Database> openWith(const std::string& name, int flags);
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// Runs `body` inside one write transaction: commits when it succeeds, rolls back otherwise.
template <typename F>
auto inTransaction(Database& db, F&& body) -> decltype(body()) {
    if (auto started = db.begin(); !started) return started.error();
    auto result = body();
    if (!result) {
        db.rollback();
        return result;
    }
    if (auto committed = db.commit(); !committed) {
        db.rollback();
        return committed.error();
    }
    return result;
}

// The Italian sentence of an error made here, without SQLite's English text after it (that text
// is for the log); any other error's message unchanged.
std::string sentenceOnly(const Error& error);

}  // namespace qx::sql
