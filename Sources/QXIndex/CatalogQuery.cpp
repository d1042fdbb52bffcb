/*
 * Prepares match trees for SQLite and limits how long a query may run. simplified() folds constant
 * branches out of a tree. MatchCompiler walks a tree and appends SQL text and bound values in
 * step, so the nth question mark belongs to the nth binding. For a name it may first ask the
 * trigram index how common the text is, then choose between the index and a test on each row.
 */
#include "QXIndex/CatalogQuery.h"

#include "QXIndex/Sqlite.h"

#include <nlohmann/json.hpp>

namespace qx::catalog {

namespace {

// A name text held by fewer rows than this is looked up in the trigram index; a more common
// one is tested row by row while the newest rows are read, which stops at the limit soon.
constexpr int64_t rareNameRows = 3000;

// Quotes make the text one FTS5 phrase, so words such as OR lose their special meaning; inner
// quotes are doubled, and a"b becomes "a""b".
std::string trigramPhrase(const std::string& folded) {
    std::string phrase = "\"";
    for (char c : folded) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    return phrase + "\"";
}

}  // namespace

// An empty any stands for false and an empty all for true. Children are simplified before they are
// judged, so constants rise from any depth: any(x, any()) becomes x, and all(x, any()) becomes
// any().
FileCatalog::Match simplified(const FileCatalog::Match& match) {
    using Op = FileCatalog::Match::Op;
    if (match.op == Op::pathIn && match.paths.empty()) return FileCatalog::Match::any({});
    if (match.op != Op::all && match.op != Op::any) return match;
    std::vector<FileCatalog::Match> kept;
    for (const auto& child : match.children) {
        FileCatalog::Match c = simplified(child);
        const bool alwaysFalse = c.op == Op::any && c.children.empty();
        const bool alwaysTrue = c.op == Op::all && c.children.empty();
        if (match.op == Op::all) {
            if (alwaysFalse) return FileCatalog::Match::any({});
            if (!alwaysTrue) kept.push_back(std::move(c));
        } else {
            if (alwaysTrue) return FileCatalog::Match::all({});
            if (!alwaysFalse) kept.push_back(std::move(c));
        }
    }
    // A lone survivor replaces its group. With none left, the empty group built below is the right
    // constant: true for all, false for any.
    if (kept.size() == 1) return kept.front();
    return match.op == Op::all ? FileCatalog::Match::all(std::move(kept)) : FileCatalog::Match::any(std::move(kept));
}

void MatchCompiler::compile(const FileCatalog::Match& match, std::string& sql, std::vector<Binding>& binds) {
    using Op = FileCatalog::Match::Op;
    switch (match.op) {
        case Op::nameContains: {
            std::string folded = FileCatalog::fold(match.value);
            // instr finds an empty text in every row, so this case must be answered as false here.
            if (folded.empty()) {
                sql += "0";
            } else if (text::graphemeCount(folded) >= 3 && isRare(folded)) {
                // The index holds pieces of three characters and cannot find shorter texts;
                // checking the length first also spares isRare a query.
                sql += "e.id IN (SELECT rowid FROM entry_name WHERE entry_name MATCH ?)";
                binds.emplace_back(trigramPhrase(folded));
            } else {
                sql += "instr(e.folded, ?) > 0";
                binds.emplace_back(folded);
            }
            break;
        }
        case Op::pathIn: {
            nlohmann::json list = match.paths;
            sql += "e.path IN (SELECT value FROM json_each(?))";
            // The list travels as one JSON parameter, so its length cannot exceed SQLite's limit
            // on parameters. Invalid UTF-8 is replaced, as dump would otherwise throw.
            binds.emplace_back(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            break;
        }
        case Op::typeIs:
            sql += "e.contentType = ?";
            binds.emplace_back(match.value);
            break;
        case Op::typePrefix:
            sql += "substr(e.contentType, 1, ?) = ?";
            binds.emplace_back(static_cast<int64_t>(match.value.size()));
            binds.emplace_back(match.value);
            break;
        case Op::all:
        case Op::any: {
            if (match.children.empty()) {
                sql += match.op == Op::all ? "1" : "0";
                break;
            }
            // The parentheses keep an OR group whole inside an AND: (a AND (b OR c)).
            sql += "(";
            for (size_t i = 0; i < match.children.size(); ++i) {
                if (i) sql += match.op == Op::all ? " AND " : " OR ";
                compile(match.children[i], sql, binds);
            }
            sql += ")";
            break;
        }
    }
}

// Answers are remembered by folded text, so a name repeated in a tree is counted once. A failed
// query counts as not rare, which leads to the row test.
bool MatchCompiler::isRare(const std::string& folded) {
    if (auto known = rare_.find(folded); known != rare_.end()) return known->second;
    bool rare = false;
    auto statement =
        db_.prepare("SELECT count(*) FROM (SELECT rowid FROM entry_name WHERE entry_name MATCH ?1 LIMIT ?2)");
    if (statement) {
        // The limit ends the count early: 2999 means rare, while 3000 means at least that many.
        statement->bind(1, trigramPhrase(folded)).bind(2, rareNameRows);
        auto row = statement->step();
        rare = row && *row && statement->int64(0) < rareNameRows;
    }
    rare_[folded] = rare;
    return rare;
}

// cancelled must point to a function object, but that object may be empty, which means only the
// deadline applies.
int interruptCheck(void* context) {
    auto* interrupt = static_cast<Interrupt*>(context);
    if (std::chrono::steady_clock::now() >= interrupt->deadline) return 1;
    return (*interrupt->cancelled && (*interrupt->cancelled)()) ? 1 : 0;
}

}  // namespace qx::catalog
