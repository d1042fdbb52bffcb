/*
 * Spawns a program with a pipe as its standard output, collects what it writes and then waits for
 * it to exit. One deadline covers both phases, the reading and the wait after the output closes.
 * When the deadline or the cap is passed, the child gets SIGKILL and a blocking waitpid, so that
 * it does not stay behind as a zombie.
 */
#include "QXReader/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qx {
namespace {

struct Fd {
    // -1 means nothing to close.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Result<ProcessResult> runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                 size_t outputCap) {
    if (argv.empty()) return Error("no program to run", EINVAL);
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of programs other threads start meanwhile; a stray copy of the
    // write end would hold back the end of output. The copy dup2 makes at descriptor 1 does not
    // carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Error(std::strerror(errno), errno);
    Fd readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling whatever the host program changed.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A blocked-signal mask survives exec, so the child gets an empty one instead of the calling
    // thread's.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0) return Error(std::strerror(spawned), spawned);
    ::close(writeEnd.fd);
    // read() reports the end only once every write end is closed, the parent's included; -1 keeps
    // the destructor from closing the number again.
    writeEnd.fd = -1;

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    bool stop = false;
    while (!stop) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd p{readEnd.fd, POLLIN, 0};
        // Waits at most a second at a time, which also keeps the value within int; an idle wait
        // leads back to the deadline test.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of output
        // With a cap of 10 and 8 bytes kept, a read of 5 adds 2 and marks the result truncated.
        // Output of exactly 10 bytes is not truncated.
        size_t room = outputCap - result.output.size();
        result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) > room) {
            result.truncated = true;
            stop = true;
        }
    }
    int status = 0;
    if (result.timedOut || result.truncated) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        result.exitStatus = -1;
        return result;
    }
    // Output closed: the child is exiting; still never wait past the deadline.
    while (true) {
        // A child may close its output and run on, so this asks without blocking, about once a
        // millisecond, until the deadline.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            // The output read so far is kept, and exitStatus still has its initial -1.
            return result;
        }
        ::usleep(1000);
    }
    result.exitStatus = exitCodeOf(status);
    return result;
}

}  // namespace qx
