// Small file-system helpers shared by the watcher and the scanners: shallow listings that never
// follow symbolic links, the place tests every listing of the user's folders applies, and path
// pieces. All functions are stateless and thread-safe.
//
//   std::vector<qx::ListedEntry> entries;
//   if (qx::listFolder("/home/u/Documenti", entries)) { ... }
#pragma once

#include "QXCore/FilePath.h"
#include "QXCore/PathGuard.h"
#include "QXCore/Text.h"

#include <string>
#include <string_view>
#include <vector>

namespace qx {

// Files without a readable date sort last: the earliest instant the clock can hold.
Instant distantPast();

enum class EntryType { regular, directory, symlink, other, unknown };

struct ListedEntry {
    std::string name;
    EntryType type = EntryType::unknown;  // from the listing itself; unknown when it cannot tell
};

// Direct entries of a folder (without "." and ".."), hidden ones included, in listing order.
// False when the folder cannot be opened (missing, not a folder, no permission).
bool listFolder(const std::string& folder, std::vector<ListedEntry>& entries);

// Type and dates of an item, never following a final symbolic link.
struct ItemFacts {
    EntryType type = EntryType::unknown;
    long long size = 0;
    Instant modified{};
};
bool readFacts(const std::string& path, ItemFacts& facts);

}  // namespace qx
