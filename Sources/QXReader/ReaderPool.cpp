#include "QXReader/ReaderPool.h"

#include "QXReader/ContentType.h"
#include "QXReader/InspectionCoding.h"
#include "QXReader/ReaderProtocol.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace qx {
namespace {

namespace protocol = reader_protocol;

// Set for every helper whatever the app's own environment says: text recognition and libvips
// on one thread each (the pool's parallelism is its helpers), and few malloc arenas, whose
// 64 MiB reservations would otherwise eat the address-space limit.
const char* const kHelperEnvironment[] = {"OMP_THREAD_LIMIT=1", "VIPS_CONCURRENCY=1", "MALLOC_ARENA_MAX=2"};

std::vector<std::string> helperEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const char* ours : kHelperEnvironment) {
            const std::string_view name(ours, std::strchr(ours, '=') - ours + 1);
            replaced = replaced || entry.compare(0, name.size(), name) == 0;
        }
        if (!replaced) out.push_back(entry);
    }
    for (const char* ours : kHelperEnvironment) out.emplace_back(ours);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ReaderPool::ReaderPool(FileInspector reader, int helpers, std::filesystem::path helperProgram, Limits limits)
    : reader_(reader), program_(std::move(helperProgram)), limits_(limits), helpers_(size_t(std::max(1, helpers))) {}

ReaderPool::~ReaderPool() {
    for (Helper& helper : helpers_) stop(helper, false);
}

int ReaderPool::replacements() const {
    std::lock_guard guard(lock_);
    return replacements_;
}

std::optional<std::filesystem::path> ReaderPool::findHelper() {
    if (const char* named = std::getenv("QUILLMERE_READER"); named && *named) {
        if (::access(named, X_OK) == 0) return std::filesystem::path(named);
        return std::nullopt;
    }
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const auto beside = self.parent_path() / "quillmere-reader";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    return std::nullopt;
}

bool ReaderPool::start(Helper& helper) const {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return false;
    std::vector<std::string> arguments = {
        program_.string(),
        "--socket",
        "3",
        "--max-text",
        std::to_string(reader_.maxTextLength),
        "--max-side",
        std::to_string(reader_.maxImageSide),
        "--recognize",
        reader_.recognizeText ? "1" : "0",
        "--address-space",
        std::to_string(limits_.addressSpaceBytes),
        "--cpu-seconds",
        std::to_string(limits_.cpuPerFile.count()),
    };
    std::vector<std::string> environment = helperEnvironment();
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy: only this end reaches the helper, as fd 3.
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 3);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) {
        posix_spawn_file_actions_adddup2(&actions, devNull, 0);
        posix_spawn_file_actions_adddup2(&actions, devNull, 1);
        posix_spawn_file_actions_adddup2(&actions, devNull, 2);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (devNull >= 0) ::close(devNull);
    ::close(sockets[1]);
    if (rc != 0) {
        ::close(sockets[0]);
        return false;
    }
    helper.pid = pid;
    helper.socket = sockets[0];
    return true;
}

void ReaderPool::stop(Helper& helper, bool kill) const {
    if (helper.socket >= 0) ::close(helper.socket);
    helper.socket = -1;
    if (helper.pid <= 0) return;
    if (kill) ::kill(helper.pid, SIGKILL);
    // A helper sees the closed socket and leaves at once; one that does not is killed.
    for (int waited = 0; ::waitpid(helper.pid, nullptr, WNOHANG) == 0; ++waited) {
        if (waited == 200) ::kill(helper.pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(waited < 200 ? 5 : 1));
        if (waited > 400) {
            ::waitpid(helper.pid, nullptr, 0);
            break;
        }
    }
    helper.pid = -1;
}

// The helper's answer, or nothing when it broke a limit, died or said something malformed.
std::optional<Result<Inspection>> ReaderPool::askHelper(Helper& helper, int fd,
                                                        const std::filesystem::path& path) const {
    if (!protocol::sendRequest(helper.socket, fd, path.native())) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limits_.wallPerFile;
    uint8_t status = 0;
    int64_t code = 0;
    uint64_t length = 0;
    if (!protocol::receiveAll(helper.socket, &status, 1, deadline) ||
        !protocol::receiveAll(helper.socket, &code, sizeof code, deadline) ||
        !protocol::receiveAll(helper.socket, &length, sizeof length, deadline) || length > protocol::kMaxResponseBytes)
        return std::nullopt;
    std::string body(length, '\0');
    if (!protocol::receiveAll(helper.socket, body.data(), body.size(), deadline)) return std::nullopt;
    if (status == 1) return Result<Inspection>(Error(body, int(code)));
    auto inspection = decodeInspection(body);
    if (!inspection) return std::nullopt;
    inspection->url = path;
    return Result<Inspection>(std::move(*inspection));
}

Result<Inspection> ReaderPool::inspect(const std::filesystem::path& path) const {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        return Error(std::strerror(code), code);
    }
    if (!S_ISREG(st.st_mode)) return reader_.inspect(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return reader_.inspect(path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const ContentType type = contentTypeOfOpened(fd, path);
    if (!isImage(type) && type != ContentType::pdf) return reader_.inspectDescriptor(fd, path);

    Helper* helper = nullptr;
    {
        std::unique_lock guard(lock_);
        freed_.wait(guard, [&] {
            const auto idle = std::find_if(helpers_.begin(), helpers_.end(), [](const Helper& h) { return !h.busy; });
            helper = idle == helpers_.end() ? nullptr : &*idle;
            return helper != nullptr;
        });
        helper->busy = true;
    }
    if (helper->pid < 0 && !start(*helper)) {
        // No helper program to run: reading here is still better than reading nothing.
        {
            std::lock_guard guard(lock_);
            helper->busy = false;
        }
        freed_.notify_one();
        return reader_.inspectDescriptor(fd, path);
    }
    std::optional<Result<Inspection>> answer = askHelper(*helper, fd, path);
    if (!answer) stop(*helper, true);
    {
        std::lock_guard guard(lock_);
        if (!answer) ++replacements_;
        helper->busy = false;
    }
    freed_.notify_one();
    if (answer) return std::move(*answer);
    return reader_.withoutContent(fd, path);
}

}  // namespace qx
