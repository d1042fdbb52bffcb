// The few file-system calls the file mover makes, behind one small interface so that tests
// can make any of them fail (a full or read-only disk, a move across disks) even when they
// run as root. FileSystem::real() is the system; each call returns 0 or an errno value.
//
// The real file system is stateless and thread-safe.
#pragma once

#include "QXCore/Text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct FileInfo {
    int64_t fileNumber = 0;  // inode
    uint64_t device = 0;
    bool isDirectory = false;
    bool isRegularFile = false;
    bool isSymbolicLink = false;
    int64_t size = 0;
    Instant modified{};
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // stat (followLinks) or lstat.
    virtual int status(const std::string& path, bool followLinks, FileInfo& info) = 0;
    // One folder, mode 0755; EEXIST when something is already there.
    virtual int makeDirectory(const std::string& path) = 0;
    // rename; with noReplace it never replaces an existing item (EEXIST instead).
    virtual int rename(const std::string& from, const std::string& to, bool noReplace) = 0;
    // The same two calls confined beneath `root`, an absolute folder whose links are already
    // resolved ("" for no confinement), that each path lies in: the folders on the way are
    // walked from the root itself, so a folder swapped for a symbolic link meanwhile can never
    // send the call outside it (ELOOP instead). The defaults act on the paths as they are.
    virtual int makeDirectoryBeneath(const std::string& root, const std::string& path) {
        (void)root;
        return makeDirectory(path);
    }
    virtual int renameBeneath(const std::string& fromRoot, const std::string& from, const std::string& toRoot,
                              const std::string& to, bool noReplace) {
        (void)fromRoot;
        (void)toRoot;
        return rename(from, to, noReplace);
    }
    // Creates `to` (never replacing), copies the bytes, permissions and times of the regular
    // file `from`, and flushes it to the disk. A partial copy is removed on failure.
    virtual int copyFile(const std::string& from, const std::string& to) = 0;
    // Creates `path` (never replacing) holding `contents`, flushed to the disk.
    virtual int writeNewFile(const std::string& path, std::string_view contents) = 0;
    virtual int removeFile(const std::string& path) = 0;
    // Removes a folder only when it is empty (rmdir); ENOTEMPTY otherwise.
    virtual int removeEmptyDirectory(const std::string& path) = 0;
    // Flushes a folder's entries (after a rename or a removal in it).
    virtual int syncDirectory(const std::string& path) = 0;
    // Names of the folder's top-level entries, "." and ".." left out.
    virtual int listDirectory(const std::string& path, std::vector<std::string>& names) = 0;
    // True when both files hold the same bytes.
    virtual int sameContents(const std::string& a, const std::string& b, bool& same) = 0;

    static FileSystem& real();
};

}  // namespace qx
