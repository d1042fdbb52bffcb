/*
 * Builds the complete line before taking the process-wide lock, so a single fwrite under it keeps
 * concurrent notices from interleaving.
 */
#include "QXWatch/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace qx {

void logNotice(std::string_view category, std::string_view message) {
    static std::mutex lock;
    std::string line = "quillmere[";
    line.append(category).append("] ").append(message).push_back('\n');
    std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace qx
