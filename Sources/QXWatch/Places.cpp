/*
 * Turns POSIX directory and stat calls into the plain types a folder walk needs. listFolder passes
 * on the type the directory stream already holds, without a stat per entry; readFacts asks lstat
 * for the type, size and date of one item. Both map system types onto EntryType and report failure
 * by returning false.
 */
#include "QXWatch/Places.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace qx {

Instant distantPast() {
    // The earliest whole year system_clock can represent at nanosecond precision.
    return std::chrono::sys_days{std::chrono::year{1700} / 1 / 1};
}

namespace {
EntryType typeOf(unsigned char dtype) {
    switch (dtype) {
        case DT_REG: return EntryType::regular;
        case DT_DIR: return EntryType::directory;
        case DT_LNK: return EntryType::symlink;
        case DT_UNKNOWN: return EntryType::unknown;
        default: return EntryType::other;
    }
}

EntryType typeOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::regular;
    if (S_ISDIR(mode)) return EntryType::directory;
    if (S_ISLNK(mode)) return EntryType::symlink;
    return EntryType::other;
}
}  // namespace

// Appends without clearing, so a reused vector keeps its earlier entries.
bool listFolder(const std::string& folder, std::vector<ListedEntry>& entries) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return false;
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), typeOf(entry->d_type)});
    }
    return true;
}

bool readFacts(const std::string& path, ItemFacts& facts) {
    struct stat st {};
    // On failure facts stays exactly as the caller passed it.
    if (lstat(path.c_str(), &st) != 0) return false;
    facts.type = typeOfMode(st.st_mode);
    facts.size = static_cast<long long>(st.st_size);
    facts.modified = Instant{std::chrono::duration_cast<Instant::duration>(
        std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec})};
    return true;
}

}  // namespace qx
