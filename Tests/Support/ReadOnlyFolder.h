#pragma once
// Runs test steps in a child process that sees a folder as a read-only disk, so the steps meet
// the errors a read-only mount gives without changing the machine for anyone else.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace qxtest {

// What runWithFolderReadOnly answers when no read-only view of the folder could be made here.
inline constexpr int noReadOnlyView = 77;

// Runs `steps` in a child in which `folder` is read-only: bound read-only in a private mount
// namespace when root (root ignores file modes), else by modes on the folder and `file`. Answers
// what `steps` returned (0 for success), noReadOnlyView, or -1 when the child did not end normally.
// The parent gives the folder and the file their write permission back.
inline int runWithFolderReadOnly(const std::filesystem::path& folder, const std::filesystem::path& file,
                                 const std::function<int()>& steps) {
    namespace fs = std::filesystem;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                ::_exit(noReadOnlyView);
        } else {
            fs::permissions(file, fs::perms::owner_read);
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        }
        ::_exit(steps());
    }
    int status = 0;
    const bool waited = ::waitpid(child, &status, 0) == child;
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qxtest
