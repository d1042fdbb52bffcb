/*
 * Implements the file operations directly on Linux system calls, reporting 0 for success and an
 * errno value for failure. The "beneath" operations first open the parent folder from a given root
 * and then act on the last name relative to that descriptor, so a folder swapped for a link in
 * between cannot redirect them. Copies and new files are created exclusively, flushed and closed
 * with a check, and removed again if any of these steps fails. Descriptors are owned by a small
 * guard type, and the single shared instance keeps no state.
 */
#include "QXCore/FileSystem.h"

#include "QXCore/FilePath.h"

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qx {
namespace {

// Closes on every way out; keeps errno of the failing call for the caller.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    // In "return errno" the value is read before this destructor runs, so a close here cannot
    // change the reported error.
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same number twice, and by then it might belong to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // close() reports late write errors (NFS); they count as failures.
    int closeChecked() {
        // The number is forgotten even if close fails, because Linux has released it by then and
        // the destructor must not close it again. Call this only while a descriptor is open.
        int rc = ::close(fd);
        fd = -1;
        return rc == 0 ? 0 : errno;
    }
};

int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may accept only part of the data, so the loop moves on by what was taken. An
        // interrupted call is simply repeated.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Reads up to `size` bytes, retrying short reads; returns bytes read or -errno.
ssize_t readFull(int fd, char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        // Zero means end of file. A result shorter than `size` therefore marks the end, which lets
        // sameContents compare block by block.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int renameAt(int fromDir, const char* from, int toDir, const char* to, bool noReplace) {
    // Without noReplace an existing target file is replaced in one atomic step.
    if (!noReplace) return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    // These two codes say that the flag or the call is unsupported. Others, such as EEXIST for a
    // taken name, are real answers and go back unchanged.
    if (error != EINVAL && error != ENOSYS) return error;
    // File systems without RENAME_NOREPLACE: a hard link never replaces either, then the
    // old name goes. Folders cannot be linked; they report the original error.
    struct stat st {};
    if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return error;
    // EPERM here means that the file system has no hard links either, so the first error is
    // reported. EEXIST passes through and tells the caller that the name is taken.
    if (::linkat(fromDir, from, toDir, to, 0) != 0) return errno == EPERM ? error : errno;
    if (::unlinkat(fromDir, from, 0) != 0) {
        // The error is saved before the new link is removed, since that call can overwrite errno.
        // Removing the link leaves the file under its old name only.
        int unlinkError = errno;
        ::unlinkat(toDir, to, 0);
        return unlinkError;
    }
    return 0;
}

// The folder holding `path`, opened (O_PATH) by walking from `root` without ever leaving it:
// a component that is, or has meanwhile become, a symbolic link leading outside fails with
// ELOOP. openat2's RESOLVE_BENEATH does the walk in the kernel; where it is missing, each
// component is opened in turn without following links. `root` empty: the parent by its path.
int openParent(const std::string& root, const std::string& path, int& fd, std::string& leaf) {
    const std::string parent = filepath::parentPath(path);
    leaf = filepath::lastComponent(path);
    // The callers act on this name inside the opened folder, so ".." would reach outside it again.
    if (leaf.empty() || leaf == "." || leaf == "..") return EINVAL;
    if (root.empty()) {
        fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return fd >= 0 ? 0 : errno;
    }
    // The root itself is refused because its parent lies outside the root.
    if (path == root || !filepath::isWithin(path, root)) return ELOOP;
    // With root "/home/a/docs", 12 characters long, and parent "/home/a/docs/x/y", the text from
    // position 13 is "x/y". For root "/" only the one slash is cut.
    std::string relative = parent == root ? std::string(".") : parent.substr(root == "/" ? 1 : root.size() + 1);
    Descriptor rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // With O_DIRECTORY and O_NOFOLLOW a link in the last place fails with ENOTDIR, so that code is
    // reported as ELOOP.
    if (rootFd.fd < 0) return errno == ENOTDIR ? ELOOP : errno;
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // Links that stay inside the root are followed here, whereas the fallback below refuses every
    // link.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    fd = int(::syscall(SYS_openat2, rootFd.fd, relative.c_str(), &how, sizeof how));
    if (fd >= 0) return 0;
    // EXDEV is the kernel's answer when the walk would leave the root; callers see the same ELOOP
    // as from the other checks.
    if (errno == EXDEV) return ELOOP;
    if (errno != ENOSYS && errno != EPERM) return errno;  // EPERM: a seccomp filter refusing openat2
    // A duplicate lets the loop close each folder as it moves on, while rootFd keeps its own
    // descriptor.
    int current = ::dup(rootFd.fd);
    if (current < 0) return errno;
    for (const std::string& component : filepath::components("/" + relative)) {
        if (component == ".") continue;
        if (component == "..") {
            ::close(current);
            return ELOOP;
        }
        const int next = ::openat(current, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once, because closing the previous folder may change errno.
        const int error = errno;
        ::close(current);
        if (next < 0) return error == ENOTDIR ? ELOOP : error;
        current = next;
    }
    // The caller now owns the descriptor; both callers pass the field of a Descriptor, which
    // closes it.
    fd = current;
    return 0;
}

class RealFileSystem final : public FileSystem {
public:
    int status(const std::string& path, bool followLinks, FileInfo& info) override {
        struct stat st {};
        // Without followLinks a link is described itself, not its target. On failure `info` is
        // left untouched.
        if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
        info.fileNumber = static_cast<int64_t>(st.st_ino);
        info.device = static_cast<uint64_t>(st.st_dev);
        info.isDirectory = S_ISDIR(st.st_mode);
        info.isRegularFile = S_ISREG(st.st_mode);
        info.isSymbolicLink = S_ISLNK(st.st_mode);
        info.size = static_cast<int64_t>(st.st_size);
        info.modified = Instant(std::chrono::duration_cast<Instant::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        return 0;
    }

    int makeDirectory(const std::string& path) override { return ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno; }

    int rename(const std::string& from, const std::string& to, bool noReplace) override {
        return renameAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), noReplace);
    }

    int makeDirectoryBeneath(const std::string& root, const std::string& path) override {
        if (root.empty()) return makeDirectory(path);
        std::string leaf;
        Descriptor parent(-1);
        if (int rc = openParent(root, path, parent.fd, leaf)) return rc;
        return ::mkdirat(parent.fd, leaf.c_str(), 0755) == 0 ? 0 : errno;
    }

    int renameBeneath(const std::string& fromRoot, const std::string& from, const std::string& toRoot,
                      const std::string& to, bool noReplace) override {
        if (fromRoot.empty() && toRoot.empty()) return rename(from, to, noReplace);
        std::string fromLeaf, toLeaf;
        Descriptor fromParent(-1), toParent(-1);
        if (int rc = openParent(fromRoot, from, fromParent.fd, fromLeaf)) return rc;
        // The two sides are independent: if just one root is empty, that side's parent is opened
        // by its plain path. The first parent is closed automatically when this step fails.
        if (int rc = openParent(toRoot, to, toParent.fd, toLeaf)) return rc;
        return renameAt(fromParent.fd, fromLeaf.c_str(), toParent.fd, toLeaf.c_str(), noReplace);
    }

    int copyFile(const std::string& from, const std::string& to) override {
        Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (in.fd < 0) return errno;
        struct stat st {};
        if (::fstat(in.fd, &st) != 0) return errno;
        if (!S_ISREG(st.st_mode)) return EISDIR;
        // O_EXCL makes an existing target an error instead of overwriting it, and 0600 keeps the
        // unfinished copy private. The clean-up below is defined after this open, so it cannot
        // delete a file that was already there.
        Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.fd < 0) return errno;
        auto failed = [&](int error) {
            ::unlink(to.c_str());
            return error;
        };
        std::vector<char> buffer(1 << 20);
        for (;;) {
            ssize_t n = readFull(in.fd, buffer.data(), buffer.size());
            if (n < 0) return failed(static_cast<int>(-n));
            if (n == 0) break;
            if (int rc = writeAll(out.fd, buffer.data(), static_cast<size_t>(n))) return failed(rc);
        }
        // Mode and times come after the last write, since writing would set a new modification
        // time. The fsync follows them so that they are flushed along with the data.
        if (::fchmod(out.fd, st.st_mode & 07777) != 0) return failed(errno);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.fd, times) != 0) return failed(errno);
        if (::fsync(out.fd) != 0) return failed(errno);
        if (int rc = out.closeChecked()) return failed(rc);
        return 0;
    }

    int writeNewFile(const std::string& path, std::string_view contents) override {
        Descriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.fd < 0) return errno;
        int rc = writeAll(out.fd, contents.data(), contents.size());
        if (rc == 0 && ::fsync(out.fd) != 0) rc = errno;
        // Each step runs only if those before it succeeded, so the first error is the one
        // returned. If a step failed, the partly written file is removed.
        if (rc == 0) rc = out.closeChecked();
        if (rc != 0) ::unlink(path.c_str());
        return rc;
    }

    int removeFile(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }
    int removeEmptyDirectory(const std::string& path) override { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

    int syncDirectory(const std::string& path) override {
        Descriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0) return errno;
        // Flushing the folder makes names created, renamed or removed in it survive a crash;
        // syncing a file alone does not promise that.
        return ::fsync(dir.fd) == 0 ? 0 : errno;
    }

    int listDirectory(const std::string& path, std::vector<std::string>& names) override {
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return errno;
        while (dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            // Names are added to what the vector already holds, in the order the system delivers
            // them, which is not sorted.
            names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        return 0;
    }

    int sameContents(const std::string& a, const std::string& b, bool& same) override {
        same = false;
        Descriptor fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fa.fd < 0) return errno;
        Descriptor fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fb.fd < 0) return errno;
        std::vector<char> bufferA(1 << 16), bufferB(1 << 16);
        for (;;) {
            ssize_t na = readFull(fa.fd, bufferA.data(), bufferA.size());
            ssize_t nb = readFull(fb.fd, bufferB.data(), bufferB.size());
            if (na < 0) return static_cast<int>(-na);
            if (nb < 0) return static_cast<int>(-nb);
            // Differing files are a success with `same` left false, so the return code must be
            // checked first. If one file is 65536 bytes and the other has one more, the first
            // blocks can match and the second pair, 0 against 1, shows the difference.
            if (na != nb || std::memcmp(bufferA.data(), bufferB.data(), static_cast<size_t>(na)) != 0) return 0;
            if (na == 0) break;
        }
        same = true;
        return 0;
    }
};

}  // namespace

FileSystem& FileSystem::real() {
    // Created on first use and kept until the program ends, so the returned reference can be held.
    static RealFileSystem system;
    return system;
}

}  // namespace qx
