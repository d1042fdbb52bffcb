// Reading connections to the catalogue, one per concurrent find(), returned to the pool
// afterwards (at most eight are kept idle, until release()). Thread-safe. Internal to QXIndex.
#pragma once

#include "QXCore/Error.h"
#include "QXIndex/FileCatalog.h"
#include "QXIndex/Sqlite.h"

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

namespace qx::catalog {

class ReaderPool {
public:
    explicit ReaderPool(std::string path) : path_(std::move(path)) {}

    Result<sql::Database> take() {
        {
            std::lock_guard guard(lock_);
            if (!idle_.empty()) {
                sql::Database db = std::move(idle_.back());
                idle_.pop_back();
                return db;
            }
        }
        auto db = sql::Database::open(path_);
        if (!db) return db.error();
        (void)db->execute("PRAGMA busy_timeout = 5000");
        (void)db->execute("PRAGMA query_only = 1");
        // Newest-first reads jump around the table: keep it in memory.
        (void)db->execute("PRAGMA cache_size = -65536");
        (void)db->execute("PRAGMA mmap_size = 268435456");
        return db;
    }
    void give(sql::Database db) {
        std::lock_guard guard(lock_);
        if (idle_.size() < 8) idle_.push_back(std::move(db));
    }

    // Closes every idle connection: its page cache and its map of the file go with it. They
    // are closed outside the lock, so a find() that starts meanwhile never waits for it.
    void release() {
        std::vector<sql::Database> closing;
        {
            std::lock_guard guard(lock_);
            closing.swap(idle_);
        }
    }

    FileCatalog::IdleReaders idle() {
        std::lock_guard guard(lock_);
        FileCatalog::IdleReaders use;
        use.connections = idle_.size();
        for (sql::Database& db : idle_) {
            int current = 0, highest = 0;
            sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
            use.cacheBytes += current;
        }
        return use;
    }

private:
    std::string path_;
    std::mutex lock_;
    std::vector<sql::Database> idle_;
};

}  // namespace qx::catalog
