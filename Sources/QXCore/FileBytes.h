// Reading the bytes of a regular file, bounded. Non-blocking open, so a FIFO or a device
// never stalls the reader. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace qx {

// At most `maxBytes` bytes from the start of the file; nothing when the file cannot be
// opened, is not a regular file, or a read fails before any data came.
std::optional<std::string> readFileHead(const std::filesystem::path& file, size_t maxBytes);

// The whole file when it holds at most `maxBytes` bytes; nothing otherwise.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, size_t maxBytes);

// The same, saying why not: a caller tells a file that is not there from one that is there
// but unusable (a FIFO, a folder, too large), which it must not take for a missing one.
struct WholeFile {
    enum class Problem { none, missing, notRegularFile, tooLarge, unreadable };
    Problem problem = Problem::none;
    std::string bytes;  // with Problem::none
};
WholeFile readWholeFileOrWhy(const std::filesystem::path& file, size_t maxBytes);

}  // namespace qx
