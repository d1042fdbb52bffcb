// Reading connections to the catalogue, one per concurrent find(), returned to the pool
// afterwards (at most eight are kept idle). Thread-safe. Internal to QXIndex.
#pragma once

#include "QXCore/Error.h"
#include "QXIndex/Sqlite.h"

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

private:
    std::string path_;
    std::mutex lock_;
    std::vector<sql::Database> idle_;
};

}  // namespace qx::catalog
