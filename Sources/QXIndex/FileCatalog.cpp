/*
 * Keeps a SQLite table of files, folders and launchers, and answers searches from it. Writes share
 * one connection under writeLock_, while each search borrows a connection from the reader pool. A
 * refresh takes a new generation number, stamps it on the rows its walk stores, and at the end
 * deletes the rows whose stamp is older. noteChanged works between refreshes with the roots and
 * generation that the last successful refresh left in memory.
 */
#include "QXIndex/FileCatalog.h"

#include "QXCore/FilePath.h"
#include "QXCore/FileTypes.h"
#include "QXCore/UserFolders.h"
#include "QXIndex/CatalogQuery.h"
#include "QXIndex/CatalogReaderPool.h"
#include "QXIndex/CatalogSchema.h"
#include "QXIndex/CatalogWalk.h"
#include "QXIndex/DesktopEntry.h"
#include "QXIndex/Sqlite.h"

#include <sqlite3.h>

#include <filesystem>

namespace qx {

using namespace catalog;

std::string FileCatalog::standardPath() {
    return UserFolders::dataHome() + "/Quillmere/catalog.sqlite";
}

std::vector<std::string> FileCatalog::applicationFolders() {
    return launcherFolders();
}

Result<std::shared_ptr<FileCatalog>> FileCatalog::open(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    auto db = sql::Database::open(path);
    if (!db) return db.error();
    // Only a failure to prepare the schema leads to a rebuild. A file that cannot be opened at all
    // is reported and left in place.
    if (auto ready = prepareSchema(*db); !ready) {
        // The catalog is a cache of what is on disk: a damaged one is rebuilt from scratch.
        db = Error();
        // The assignment above has already closed the connection. The -wal and -shm files must go
        // too, because a leftover log belongs to the old database and must not meet the new one.
        std::filesystem::remove(path, ec);
        std::filesystem::remove(path + "-wal", ec);
        std::filesystem::remove(path + "-shm", ec);
        db = sql::Database::open(path);
        if (!db) return db.error();
        if (auto again = prepareSchema(*db); !again) return again.error();
    }
    return std::shared_ptr<FileCatalog>(new FileCatalog(path, std::make_unique<sql::Database>(std::move(*db))));
}

// The pool is built from path_, not from the moved-from parameter, so path_ has to stay declared
// before readers_ in the class.
FileCatalog::FileCatalog(std::string path, std::unique_ptr<sql::Database> writer)
    : path_(std::move(path)), writer_(std::move(writer)), readers_(std::make_unique<ReaderPool>(path_)) {}

// Defined here because the header only forward-declares Database and ReaderPool, and unique_ptr
// needs the complete types to destroy them.
FileCatalog::~FileCatalog() = default;

Result<std::vector<FileCatalog::Entry>> FileCatalog::find(const Query& query) const {
    auto db = readers_->take();
    if (!db) return db.error();
    // The SQL text and binds grow together: each "?" must be added in the same order as its value.
    // A folder query with one scope binds the kind, the values of the match, the low and high ends
    // of the scope, then the limit.
    std::string sql = "SELECT e.path, e.name, e.kind, e.contentType, e.size, e.modified FROM entry e WHERE ";
    std::vector<Binding> binds;
    if (query.kind) {
        sql += "e.kind = ? AND ";
        binds.emplace_back(static_cast<int64_t>(*query.kind));
    }
    // Name tests first: they read only the scan index, so most rows are turned down before
    // their table row is fetched.
    MatchCompiler(*db).compile(simplified(query.match), sql, binds);
    // The text so far ends with the compiled match, which must have added a condition of its own,
    // as the clauses around it supply only the joining ANDs.
    if (!query.scopes.empty()) {
        // "+" keeps the planner off the path index: newest-first reading with an early stop
        // beats sorting every row of a large scope.
        sql += " AND (";
        // Each scope is a half-open range of paths and adds two values; the scopes are joined by
        // OR, so lying below one of them is enough.
        for (size_t i = 0; i < query.scopes.size(); ++i) {
            if (i) sql += " OR ";
            auto [low, high] = rangeBelow(filepath::standardized(query.scopes[i]));
            sql += "(+e.path >= ? AND +e.path < ?)";
            binds.emplace_back(low);
            binds.emplace_back(high);
        }
        sql += ")";
    }
    sql += " ORDER BY e.modified DESC LIMIT ?";
    // SQLite takes a negative LIMIT as no limit at all, so a negative value is raised to 0 and
    // finds nothing.
    binds.emplace_back(static_cast<int64_t>(std::max(query.limit, 0)));

    std::vector<Entry> found;
    Status outcome;
    {
        // The enclosing block destroys the statement before its connection is moved back to the
        // pool.
        auto statement = db->prepare(sql);
        if (!statement) return statement.error();
        for (size_t i = 0; i < binds.size(); ++i) {
            if (auto* s = std::get_if<std::string>(&binds[i]))
                statement->bind(int(i + 1), *s);
            else
                statement->bind(int(i + 1), std::get<int64_t>(binds[i]));
        }
        Interrupt interrupt{query.deadline, &query.cancelled};
        // SQLite calls the check about every 500 virtual machine steps, so a long scan that yields
        // no rows can still be stopped.
        sqlite3_progress_handler(db->handle(), 500, interruptCheck, &interrupt);
        for (;;) {
            auto row = statement->step();
            if (!row) {
                // Interrupted by the deadline or a cancellation: what was found so far stands.
                if (row.error().code != SQLITE_INTERRUPT) outcome = row.error();
                break;
            }
            if (!*row) break;
            Entry entry;
            entry.path = statement->text(0);
            entry.name = statement->text(1);
            // The column holds the numeric value of EntryKind, so renumbering the enum would
            // change the meaning of stored rows.
            entry.kind = static_cast<EntryKind>(statement->int64(2));
            entry.contentType = statement->text(3);
            entry.size = statement->int64(4);
            entry.modified = fromMillis(statement->int64(5));
            found.push_back(std::move(entry));
        }
        // The handler points to a local variable of this block, so it must be removed before the
        // connection is reused.
        sqlite3_progress_handler(db->handle(), 0, nullptr, nullptr);
    }
    readers_->give(std::move(*db));
    // After an error other than an interruption the rows already read are discarded, though the
    // connection has gone back to the pool.
    if (!outcome) return outcome.error();
    return found;
}

FileCatalog::IdleReaders FileCatalog::idleReaders() const {
    return readers_->idle();
}

void FileCatalog::releaseIdleReaders() {
    readers_->release();
}

// The caller must hold writeLock_. All entries go into one transaction, and the first row that
// fails ends the batch with its error.
Status FileCatalog::upsertLocked(const std::vector<Entry>& entries, int64_t generation) {
    return sql::inTransaction(*writer_, [&]() -> Status {
        auto statement = writer_->prepare(upsertSql);
        if (!statement) return statement.error();
        for (const Entry& entry : entries) {
            // One prepared statement serves the whole batch; SQLite refuses new bindings on a
            // statement that has run until it is reset.
            statement->reset();
            statement->bind(1, entry.path)
                .bind(2, entry.name)
                .bind(3, fold(entry.name))
                .bind(4, static_cast<int64_t>(entry.kind))
                .bind(5, entry.contentType)
                .bind(6, entry.size)
                .bind(7, toMillis(entry.modified))
                .bind(8, generation);
            if (auto done = statement->run(); !done) return done;
        }
        return {};
    });
}

Status FileCatalog::insert(const std::vector<Entry>& entries) {
    std::lock_guard guard(writeLock_);
    // Generation 0 is below any number a refresh takes, the first being 1.
    return upsertLocked(entries, 0);
}

// Counts on the writing connection, so it waits for a batch in progress. count(*) yields a row
// even for an empty table, which is why a missing row is not handled.
Result<int64_t> FileCatalog::count() const {
    std::lock_guard guard(writeLock_);
    auto statement = writer_->prepare("SELECT count(*) FROM entry");
    if (!statement) return statement.error();
    auto row = statement->step();
    if (!row) return row.error();
    return statement->int64(0);
}

Result<int64_t> FileCatalog::refresh(const std::vector<std::string>& roots, const std::vector<std::string>& appFolders,
                                     WalkBudget budget) {
    // Held for the whole refresh and taken before writeLock_. That second lock is taken only in
    // short stretches, so other writes can get in during the walk.
    std::lock_guard refreshing(refreshLock_);
    int64_t generation = 0;
    {
        std::lock_guard guard(writeLock_);
        auto read = writer_->prepare("SELECT value FROM meta WHERE key = 'generation'");
        if (!read) return read.error();
        auto row = read->step();
        if (!row) return row.error();
        // The first refresh gets 1; a stored 41 gives 42. The number lives in the database, so it
        // keeps rising across restarts.
        generation = (*row ? read->int64(0) : 0) + 1;
        // Stored before the walk starts: a refresh that fails later has used up its number, and
        // the next one still ranks above the rows it stamped.
        auto store = writer_->prepare(
            "INSERT INTO meta(key, value) VALUES ('generation', ?1) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        if (!store) return store.error();
        store->bind(1, generation);
        if (auto done = store->run(); !done) return done.error();
    }

    catalog::Walk walk;
    walk.maxEntries = budget.maxEntries;
    walk.deadline = std::chrono::steady_clock::now() + budget.maxTime;
    // Each batch is its own short transaction, so readers and watcher notes interleave.
    walk.flush = [&](std::vector<Entry>& batch) -> Status {
        std::lock_guard guard(writeLock_);
        return upsertLocked(batch, generation);
    };
    for (const std::string& root : roots) walk.folder(filepath::standardized(root));
    for (const std::string& folder : appFolders) walk.applications(filepath::standardized(folder));
    // The walk may end with a partly filled batch, which has to be stored before the sweep.
    if (walk.stored && !walk.batch.empty()) walk.stored = walk.flush(walk.batch);
    // After a failed flush the sweep must not run, since it would delete rows of items the walk
    // never got to store.
    if (!walk.stored) return walk.stored.error();

    std::lock_guard guard(writeLock_);
    Status swept = sql::inTransaction(*writer_, [&]() -> Status {
        // Rows below folders that could not be looked at are still true as far as we know.
        auto keep = writer_->prepare("UPDATE entry SET seen = ?1 WHERE path = ?2 OR (path >= ?3 AND path < ?4)");
        if (!keep) return keep.error();
        // Restamping must come before the delete. In generation 8, rows stamped 7 below a kept
        // folder become 8 and so escape "seen < 8".
        for (const std::string& folder : walk.keep) {
            auto [low, high] = rangeBelow(folder);
            keep->reset();
            keep->bind(1, generation).bind(2, folder).bind(3, low).bind(4, high);
            if (auto done = keep->run(); !done) return done;
        }
        auto drop = writer_->prepare("DELETE FROM entry WHERE seen < ?1");
        if (!drop) return drop.error();
        drop->bind(1, generation);
        return drop->run();
    });
    if (!swept) return swept.error();
    // Set only once the sweep has succeeded; a failed refresh leaves the previous roots and
    // generation in force for noteChanged.
    roots_ = roots;
    generation_ = generation;
    return walk.seen;
}

Status FileCatalog::noteChanged(const std::string& path) {
    std::vector<std::string> roots;
    int64_t generation = 0;
    {
        // Copies the shared values so that the lock is not held while the disk is consulted.
        std::lock_guard guard(writeLock_);
        roots = roots_;
        generation = generation_;
    }
    std::string standard = filepath::standardized(path);
    if (!isWithinAny(standard, roots)) return {};
    FileInfo info;
    // Links are not followed, so a path that has become a symbolic link counts as gone, like one
    // that no longer exists. noteRemoved takes writeLock_ itself, so it must be called without it.
    if (!itemInfo(standard, false, info) || !(info.isRegularFile || info.isDirectory)) return noteRemoved(standard);
    std::string name = filepath::lastComponent(standard);
    if (!text::isValidUtf8(name) || name.starts_with(".")) return {};
    Entry entry{standard,
                name,
                info.isDirectory ? EntryKind::folder : EntryKind::file,
                info.isDirectory ? std::string("inode/directory") : std::string(mimeTypeOf(name)),
                info.size,
                info.modified};
    std::lock_guard guard(writeLock_);
    return upsertLocked({entry}, generation);
}

Status FileCatalog::noteRemoved(const std::string& path) {
    std::string standard = filepath::standardized(path);
    auto [low, high] = rangeBelow(standard);
    std::lock_guard guard(writeLock_);
    // One statement covers both cases: a file matches by its own path, a folder also by the range
    // below it. A path without rows deletes nothing and is no error.
    auto drop = writer_->prepare("DELETE FROM entry WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    if (!drop) return drop.error();
    drop->bind(1, standard).bind(2, low).bind(3, high);
    return drop->run();
}

}  // namespace qx
