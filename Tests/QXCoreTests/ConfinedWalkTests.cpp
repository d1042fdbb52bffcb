// The confined calls of the real file system on a kernel without openat2 (before Linux 5.6,
// or a container whose seccomp filter refuses it): the component-by-component walk must keep
// every call beneath its root exactly as RESOLVE_BENEATH does. A child process installs a
// seccomp filter that answers openat2 with ENOSYS, then runs the same cases on both paths.
#include "QXCore/FileSystem.h"

#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Every openat2 fails with ENOSYS from here on, in this process only; other calls go through.
bool refuseOpenat2() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return false;
    open_how how{};
    how.flags = O_PATH;
    return ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) < 0 && errno == ENOSYS;
}

// One pass over the cases in a fresh folder; the first broken expectation, or "" when all hold.
std::string confinedCases(const fs::path& base) {
    const fs::path root = base / "root";
    const fs::path outside = base / "outside";
    fs::create_directories(root / "in");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "door");
    qxtest::writeFile(root / "in/a.txt", "a");
    qxtest::writeFile(root / "in/b.txt", "b");
    qx::FileSystem& real = qx::FileSystem::real();
    const std::string r = root.string();

    struct Case {
        const char* what;
        int got;
        int expected;
    };
    const Case cases[] = {
        {"a folder inside", real.makeDirectoryBeneath(r, (root / "in/nuova").string()), 0},
        {"a folder nested inside", real.makeDirectoryBeneath(r, (root / "in/nuova/2024").string()), 0},
        {"a folder through a link out", real.makeDirectoryBeneath(r, (root / "door/fuori").string()), ELOOP},
        {"a rename inside",
         real.renameBeneath(r, (root / "in/a.txt").string(), r, (root / "in/nuova/a.txt").string(), true), 0},
        {"a rename through a link out",
         real.renameBeneath(r, (root / "in/b.txt").string(), r, (root / "door/b.txt").string(), true), ELOOP},
        {"a rename out of the link",
         real.renameBeneath(r, (root / "door/x.txt").string(), r, (root / "in/x.txt").string(), true), ELOOP},
        {"a path outside the root", real.makeDirectoryBeneath(r, (outside / "altro").string()), ELOOP},
    };
    for (const Case& c : cases) {
        if (c.got != c.expected)
            return std::string(c.what) + ": got " + std::to_string(c.got) + ", expected " + std::to_string(c.expected);
    }
    if (!fs::exists(root / "in/nuova/a.txt")) return "the rename inside did not happen";
    if (!fs::is_empty(outside)) return "something was written outside the root";
    return {};
}

TEST(ConfinedWalk, TheKernelWalkKeepsEveryCallBeneathTheRoot) {
    qxtest::TempFolder folder;
    EXPECT_EQ(confinedCases(fs::canonical(folder.path())), "");
}

TEST(ConfinedWalk, TheWalkWithoutOpenat2KeepsEveryCallBeneathTheRoot) {
    qxtest::TempFolder folder;
    const fs::path base = fs::canonical(folder.path());
    // A sandbox that forbids installing filters leaves nothing to test here.
    const pid_t probe = ::fork();
    if (probe == 0) _exit(refuseOpenat2() ? 0 : 2);
    int status = 0;
    ::waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no seccomp filter can be installed here";
    // The filter stays with the process that installs it: a child does the work.
    EXPECT_EXIT(
        {
            if (!refuseOpenat2()) _exit(2);
            const std::string broken = confinedCases(base);
            if (!broken.empty()) {
                ::write(2, broken.data(), broken.size());
                _exit(1);
            }
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
