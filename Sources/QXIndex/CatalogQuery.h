// Turns a FileCatalog::Match into the WHERE clause of one statement, every text bound as a
// parameter, never spliced; and stops a running query at its deadline. Internal to QXIndex.
#pragma once

#include "QXIndex/FileCatalog.h"

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace qx::catalog {

using Binding = std::variant<std::string, int64_t>;

// Simplifies a condition: empty path lists match nothing, and constant branches fold away, so
// the planner sees as few alternatives as possible.
FileCatalog::Match simplified(const FileCatalog::Match& match);

// Appends a match's condition on the rows of "entry e" to `sql` and its values to `binds`.
class MatchCompiler {
public:
    explicit MatchCompiler(sql::Database& db) : db_(db) {}
    void compile(const FileCatalog::Match& match, std::string& sql, std::vector<Binding>& binds);

private:
    bool isRare(const std::string& folded);

    sql::Database& db_;
    std::unordered_map<std::string, bool> rare_;
};

// Handed to SQLite's progress handler while a find() runs: a non-zero answer interrupts it.
struct Interrupt {
    std::chrono::steady_clock::time_point deadline;
    const std::function<bool()>* cancelled;
};
int interruptCheck(void* context);

}  // namespace qx::catalog
