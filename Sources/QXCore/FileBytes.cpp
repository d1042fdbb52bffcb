/*
 * Reads regular files into strings with a limit on their size. OpenFile owns the descriptor, and
 * both the fstat check and the reads in readUpTo go through it, so the file checked is the file
 * read even if the path is replaced meanwhile.
 */
#include "QXCore/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qx {
namespace {

struct OpenFile {
    int fd = -1;
    // O_CLOEXEC keeps the descriptor out of programs started by exec, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    explicit OpenFile(const std::filesystem::path& file)
        : fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    bool regular(off_t* size = nullptr) const {
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (size) *size = st.st_size;
        return true;
    }
};

std::optional<std::string> readUpTo(int fd, size_t maxBytes) {
    std::string data;
    // Starts with at most 1 MiB and doubles when full, so a high limit costs no memory up front: a
    // limit of 3 MiB gives buffers of 1, 2 and 3 MiB.
    data.resize(std::min<size_t>(maxBytes, 1u << 20));
    size_t used = 0;
    while (used < maxBytes) {
        if (used == data.size()) data.resize(std::min(maxBytes, data.size() * 2));
        ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        // A signal arrived before any byte was read; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (used == 0) return std::nullopt;
            break;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    data.resize(used);
    return data;
}

}  // namespace

std::optional<std::string> readFileHead(const std::filesystem::path& file, size_t maxBytes) {
    OpenFile f(file);
    if (!f.regular()) return std::nullopt;
    return readUpTo(f.fd, maxBytes);
}

WholeFile readWholeFileOrWhy(const std::filesystem::path& file, size_t maxBytes) {
    using Problem = WholeFile::Problem;
    OpenFile f(file);
    // errno must be read before another system call can change it. ENOTDIR counts as missing
    // because a parent in the path is not a folder.
    if (f.fd < 0) return {errno == ENOENT || errno == ENOTDIR ? Problem::missing : Problem::unreadable, {}};
    off_t size = 0;
    if (!f.regular(&size)) return {Problem::notRegularFile, {}};
    if (size < 0 || static_cast<uint64_t>(size) > maxBytes) return {Problem::tooLarge, {}};
    auto data = readUpTo(f.fd, maxBytes + 1);
    if (!data) return {Problem::unreadable, {}};
    // The size from fstat is only an early exit: files in /proc report 0, so this check is what
    // bounds them.
    if (data->size() > maxBytes) return {Problem::tooLarge, {}};
    return {Problem::none, std::move(*data)};
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, size_t maxBytes) {
    OpenFile f(file);
    off_t size = 0;
    if (!f.regular(&size) || size < 0 || static_cast<uint64_t>(size) > maxBytes) return std::nullopt;
    // One byte more than allowed tells a file that grew since fstat.
    auto data = readUpTo(f.fd, maxBytes + 1);
    if (!data || data->size() > maxBytes) return std::nullopt;
    return data;
}

}  // namespace qx
