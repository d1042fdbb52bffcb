// The catalog of the search folders and the application folders: every file and folder (path,
// name, kind, content type, size, dates) and every application's launcher, in its own SQLite
// file "catalog.sqlite" beside the library. Names are folded (case and accents) and indexed by
// trigrams, so "contains" queries on names stay fast on half a million entries. It answers
// name queries that the library cannot (files the library has never read, folders, apps).
//
//   auto catalog = qx::FileCatalog::open(qx::FileCatalog::standardPath());
//   (*catalog)->refresh({"/home/u/Documenti"}, qx::FileCatalog::applicationFolders());
//   qx::FileCatalog::Query q;                                  // name holds "fattura"
//   q.match = qx::FileCatalog::Match::nameContains("fattura");
//   q.scopes = {"/home/u/Documenti"};
//   auto found = (*catalog)->find(q);                           // newest first
//
// Thread-safety: every call is safe from any thread. Writes (refresh, noteChanged, noteRemoved)
// are serialised on one connection; each find() reads on a connection of its own, so several
// finds run at the same time and never wait for a refresh.
#pragma once

#include "QXCore/Error.h"
#include "QXCore/Text.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx {

namespace sql {
class Database;
}
namespace catalog {
class ReaderPool;
}

class FileCatalog {
public:
    enum class EntryKind { file = 0, folder = 1, application = 2 };

    struct Entry {
        std::string path;  // for an application, its launcher (.desktop) file
        std::string name;  // file-system name; for an application its display name
        EntryKind kind = EntryKind::file;
        std::string contentType;  // MIME type from the extension; "inode/directory" for folders
        int64_t size = 0;
        Instant modified{};
        bool operator==(const Entry&) const = default;
    };

    // A condition on entries, built from these pieces; every text is bound, never spliced.
    struct Match {
        enum class Op { nameContains, pathIn, typeIs, typePrefix, all, any };
        Op op = Op::all;
        std::string value;               // folded inside find() for nameContains
        std::vector<std::string> paths;  // pathIn
        std::vector<Match> children;     // all, any

        // The name holds the text anywhere, ignoring case and accents.
        static Match nameContains(std::string text) { return {Op::nameContains, std::move(text), {}, {}}; }
        static Match pathIn(std::vector<std::string> paths) { return {Op::pathIn, {}, std::move(paths), {}}; }
        static Match typeIs(std::string type) { return {Op::typeIs, std::move(type), {}, {}}; }
        static Match typePrefix(std::string prefix) { return {Op::typePrefix, std::move(prefix), {}, {}}; }
        static Match all(std::vector<Match> children) { return {Op::all, {}, {}, std::move(children)}; }
        static Match any(std::vector<Match> children) { return {Op::any, {}, {}, std::move(children)}; }
    };

    struct Query {
        Match match;
        std::vector<std::string> scopes;  // entries lying below one of these folders
        std::optional<EntryKind> kind;    // none: every kind
        int limit = 100;
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
        // Checked while the query runs: true ends it early with what it has found.
        std::function<bool()> cancelled;
    };

    // How much one refresh may walk; a walk that runs out keeps every row it did not reach.
    struct WalkBudget {
        int64_t maxEntries = 2'000'000;
        std::chrono::seconds maxTime{600};
    };

    // $XDG_DATA_HOME/Quillmere/catalog.sqlite (beside the library).
    static std::string standardPath();
    // The "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, in that order.
    static std::vector<std::string> applicationFolders();

    static Result<std::shared_ptr<FileCatalog>> open(const std::string& path);
    ~FileCatalog();

    // Newest first, at most limit; what was found before the deadline or a cancellation.
    Result<std::vector<Entry>> find(const Query& query) const;

    // Walks the roots (no symbolic links followed; hidden items, code and cache folders and
    // packages left out) and reads the launchers of the application folders, then drops rows
    // that are gone. Rows below a folder that could not be read (an unplugged disk, no
    // permission) are kept, as are rows below folders the budget did not reach; rows outside
    // every root and application folder are dropped. Names that are not UTF-8 are skipped with
    // a log line. Returns the number of entries seen.
    Result<int64_t> refresh(const std::vector<std::string>& roots, const std::vector<std::string>& appFolders,
                            WalkBudget budget);
    Result<int64_t> refresh(const std::vector<std::string>& roots, const std::vector<std::string>& appFolders) {
        return refresh(roots, appFolders, WalkBudget{});
    }
    // A watcher event: the item at path exists now (stored or updated) or is gone (its row and,
    // for a folder, the rows below it are dropped).
    Status noteChanged(const std::string& path);
    Status noteRemoved(const std::string& path);
    // Stores entries as given (tests and benchmarks build large catalogs this way).
    Status insert(const std::vector<Entry>& entries);
    Result<int64_t> count() const;

    // The reading connections that wait for the next find(). Each keeps a page cache (up to
    // 64 MiB) and a map of the file of up to 256 MiB: the pages a search touched through the
    // map stay resident, for each connection apart, until the connection is closed.
    struct IdleReaders {
        size_t connections = 0;
        int64_t cacheBytes = 0;
    };
    IdleReaders idleReaders() const;
    // Closes the idle reading connections, handing back their caches and mapped pages: for when
    // nobody has searched for a while. Finds running meanwhile keep theirs and return them to
    // the pool; the next find() opens a connection anew and reads its pages again.
    void releaseIdleReaders();

    // The folding applied to names and searched texts: canonical decomposition, accents
    // dropped, full case folding. Exposed for callers that compare the same way.
    static std::string fold(std::string_view text);

private:
    FileCatalog(std::string path, std::unique_ptr<sql::Database> writer);
    Status upsertLocked(const std::vector<Entry>& entries, int64_t generation);

    std::string path_;
    mutable std::mutex writeLock_;  // guards writer_, roots_ and generation_
    std::mutex refreshLock_;        // one refresh at a time: each sweeps what it did not see
    std::unique_ptr<sql::Database> writer_;
    std::unique_ptr<catalog::ReaderPool> readers_;
    std::vector<std::string> roots_;  // of the last refresh: watcher notes outside them are ignored
    int64_t generation_ = 0;
};

}  // namespace qx
