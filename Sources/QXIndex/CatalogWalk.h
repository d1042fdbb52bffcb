// The walk of a catalogue refresh: every file and folder below the roots (no symbolic link
// followed; hidden items, code and cache folders and packages left out) and the launchers of
// the application folders, flushed in batches. Internal to QXIndex.
#pragma once

#include "QXCore/FileSystem.h"
#include "QXCore/PathGuard.h"
#include "QXIndex/FileCatalog.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qx::catalog {

// Type, size and date of an item; `follow` reads through a final symbolic link.
bool itemInfo(const std::string& path, bool follow, FileInfo& info);

bool isWithinAny(const std::string& path, const std::vector<std::string>& folders);

struct Walk {
    PathGuard::Places places = PathGuard::Places::current();
    std::vector<FileCatalog::Entry> batch;
    std::vector<std::string> keep;  // folders whose rows stay: unreadable or not reached
    int64_t seen = 0;
    int64_t maxEntries = 0;
    std::chrono::steady_clock::time_point deadline;
    std::function<Status(std::vector<FileCatalog::Entry>&)> flush;
    Status stored;  // the first failed flush stops the walk

    bool exhausted() const { return seen >= maxEntries || std::chrono::steady_clock::now() >= deadline; }
    void add(FileCatalog::Entry entry);
    void folder(const std::string& path);
    void applications(const std::string& path);
};

}  // namespace qx::catalog
