/*
 * Reads images and PDFs through a fixed set of helper processes, so that a crash or an endless
 * loop in a format library costs a helper and not the app. Both inspect and pictures build a
 * request and hand it to exchange, which claims an idle helper, starts it if needed, lets
 * askHelper talk to it and gives it back. The lock covers the claim and the release; the
 * conversation runs outside it, with the busy flag keeping other requests away from that helper.
 */
#include "QXReader/ReaderPool.h"

#include "QXReader/ContentType.h"
#include "QXReader/InspectionCoding.h"
#include "QXReader/ReaderProtocol.h"

#include <fcntl.h>
#include <poll.h>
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

// The compared name includes its "=": an inherited MALLOC_ARENA_MAX=8 is dropped, while a variable
// whose name merely starts the same way is kept. Dropping first avoids two entries for one name.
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

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until the spawn. The closing null is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// No process starts here; exchange starts each helper when it is first needed. At least one slot
// is kept, because with none exchange would wait for ever.
ReaderPool::ReaderPool(FileInspector reader, int helpers, std::filesystem::path helperProgram, Limits limits)
    : reader_(reader), program_(std::move(helperProgram)), limits_(limits), helpers_(size_t(std::max(1, helpers))) {}

// Calls to inspect and pictures must have returned by now. Helpers are stopped one after another,
// each with about a second to leave by itself.
ReaderPool::~ReaderPool() {
    for (Helper& helper : helpers_) stop(helper, false);
}

int ReaderPool::replacements() const {
    std::lock_guard guard(lock_);
    return replacements_;
}

std::vector<int> ReaderPool::helperProcesses() const {
    std::lock_guard guard(lock_);
    std::vector<int> out;
    for (const Helper& helper : helpers_)
        if (helper.pid > 0) out.push_back(helper.pid);
    return out;
}

// A non-empty QUILLMERE_READER decides alone: if it names something that cannot be executed, there
// is no fallback to the program beside the app.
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

// The helper must be stopped on entry. Its pid and socket are written only after a successful
// spawn, so a failure leaves it stopped and a later request tries again.
Status ReaderPool::start(Helper& helper) const {
    if (program_.empty()) return Error("programma di lettura non trovato", ENOENT);
    int sockets[2];
    // Close-on-exec on both ends keeps them out of other helpers: a stray copy of the app's end
    // would hide its closing from the helper that waits for it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        const int code = errno;
        return Error(std::string("nessun canale per il lettore: ") + std::strerror(code), code);
    }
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
    // What the libraries print goes nowhere. If /dev/null cannot be opened, the helper still
    // starts, with the app's own standard streams.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) {
        posix_spawn_file_actions_adddup2(&actions, devNull, 0);
        posix_spawn_file_actions_adddup2(&actions, devNull, 1);
        posix_spawn_file_actions_adddup2(&actions, devNull, 2);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The helper has its own copies now. The app must also close its copy of sockets[1], or the
    // helper's death would never show as the end of the stream on sockets[0].
    if (devNull >= 0) ::close(devNull);
    ::close(sockets[1]);
    if (rc != 0) {
        ::close(sockets[0]);
        return Error(program_.string() + " non si avvia: " + std::strerror(rc), rc);
    }
    helper.pid = pid;
    helper.socket = sockets[0];
    return {};
}

// Returns with the child reaped and both fields at -1, the state from which exchange starts a
// replacement. Calling it on a stopped helper does nothing.
void ReaderPool::stop(Helper& helper, bool kill) const {
    if (helper.socket >= 0) ::close(helper.socket);
    helper.socket = -1;
    if (helper.pid <= 0) return;
    if (kill) ::kill(helper.pid, SIGKILL);
    // A helper sees the closed socket and leaves at once; one that does not is killed.
    for (int waited = 0; ::waitpid(helper.pid, nullptr, WNOHANG) == 0; ++waited) {
        // The first 200 rounds of 5 ms give about a second of grace, then comes SIGKILL. Some 200
        // rounds of 1 ms later the wait becomes a blocking one, so that no zombie is left.
        if (waited == 200) ::kill(helper.pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(waited < 200 ? 5 : 1));
        if (waited > 400) {
            ::waitpid(helper.pid, nullptr, 0);
            break;
        }
    }
    helper.pid = -1;
}

// One line on standard error per new reason, so a missing program does not flood the log.
void ReaderPool::note(const std::string& message) const {
    {
        std::lock_guard guard(lock_);
        if (message == lastNote_) return;
        lastNote_ = message;
    }
    // Written after the lock is released, so a slow standard error does not hold up other
    // requests.
    const std::string line = "lettore dei file: " + message + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

namespace {

// An idle helper writes nothing: anything to read on its socket (the end of the stream, most
// likely) or a hang-up means it is gone. The child is not reaped here, so its pid cannot be
// reused before stop() kills and waits for it.
bool diedWhileIdle(int socket) {
    // With a timeout of 0 poll only looks and returns at once. It reports hang-ups and errors even
    // though only POLLIN is asked for.
    pollfd p{socket, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

// The helper's answer, or `lost` when it broke a limit, died or said something malformed.
// `sent` tells whether the file reached it.
ReaderPool::Outcome ReaderPool::askHelper(Helper& helper, int fd, const reader_protocol::Request& request,
                                          Answer& answer, const std::function<bool(const std::string&)>& accept,
                                          bool& sent) const {
    sent = protocol::sendRequest(helper.socket, fd, request);
    if (!sent) return Outcome::lost;
    // One deadline covers the whole answer, so a helper that sends a few bytes at a time cannot
    // stretch it.
    const auto deadline = std::chrono::steady_clock::now() + limits_.wallPerFile;
    uint8_t status = 0;
    int64_t code = 0;
    uint64_t length = 0;
    // The length is checked before the body is allocated, so a corrupt header cannot ask for an
    // enormous string.
    if (!protocol::receiveAll(helper.socket, &status, 1, deadline) ||
        !protocol::receiveAll(helper.socket, &code, sizeof code, deadline) ||
        !protocol::receiveAll(helper.socket, &length, sizeof length, deadline) ||
        length > protocol::kMaxResponseBytes || status > 1)
        return Outcome::lost;
    std::string body(length, '\0');
    if (!protocol::receiveAll(helper.socket, body.data(), body.size(), deadline)) return Outcome::lost;
    answer.failed = status == 1;
    answer.code = code;
    answer.body = std::move(body);
    // The body of a failure is an error message, so only a success goes to accept. A body that
    // does not decode costs the helper its life, as a crash would.
    if (!answer.failed && !accept(answer.body)) return Outcome::lost;
    return Outcome::answered;
}

ReaderPool::Outcome ReaderPool::exchange(int fd, const reader_protocol::Request& request, Answer& answer,
                                         const std::function<bool(const std::string&)>& accept) const {
    Helper* helper = nullptr;
    {
        std::unique_lock guard(lock_);
        // The search takes the first idle helper, so under light load the early ones are reused
        // and the later ones may never be started.
        freed_.wait(guard, [&] {
            const auto idle = std::find_if(helpers_.begin(), helpers_.end(), [](const Helper& h) { return !h.busy; });
            helper = idle == helpers_.end() ? nullptr : &*idle;
            return helper != nullptr;
        });
        helper->busy = true;
    }
    // Each return below goes through here, otherwise the helper would stay busy for good. One
    // freed helper can serve one waiter, so notify_one is enough.
    auto release = [&](Outcome outcome, int replaced) {
        {
            std::lock_guard guard(lock_);
            replacements_ += replaced;
            helper->busy = false;
        }
        freed_.notify_one();
        return outcome;
    };
    int replaced = 0;
    // Two tries: a helper that dies before the file reaches it has not been harmed by the file,
    // so the file goes to its replacement; a second loss is the file's own doing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A helper found dead here is replaced within the same try, since it never saw this file.
        if (helper->pid >= 0 && diedWhileIdle(helper->socket)) {
            stop(*helper, true);
            ++replaced;
        }
        if (helper->pid < 0) {
            if (Status started = start(*helper); !started) {
                note(started.error().message + ": immagini e PDF restano senza contenuto");
                return release(Outcome::noHelper, replaced);
            }
        }
        bool sent = false;
        const Outcome outcome = askHelper(*helper, fd, request, answer, accept, sent);
        if (outcome == Outcome::answered) return release(outcome, replaced);
        stop(*helper, true);
        ++replaced;
        // Example: the first send fails, so the helper is replaced and the loop goes round; the
        // second send works but the helper crashes on the file. The result is lost, with two
        // replacements counted.
        if (sent) return release(Outcome::lost, replaced);
    }
    return release(Outcome::lost, replaced);
}

Result<Inspection> ReaderPool::inspect(const std::filesystem::path& path) const {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        return Error(std::strerror(code), code);
    }
    if (!S_ISREG(st.st_mode)) return reader_.inspect(path);
    // O_NONBLOCK keeps the open from hanging if the name has become a pipe since the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return reader_.inspect(path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // From here on only the open file counts: a name swapped for a pipe since the stat is seen
    // for what it is.
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return reader_.withoutContent(fd, path);
    const ContentType type = contentTypeOfOpened(fd, path);
    // Only images and PDFs are worth a trip to a helper; other types are read in this process.
    if (!isImage(type) && type != ContentType::pdf) return reader_.inspectDescriptor(fd, path);

    protocol::Request request;
    request.ask = protocol::Ask::inspection;
    request.name = path.native();
    std::optional<Inspection> decoded;
    Answer answer;
    const Outcome outcome = exchange(fd, request, answer, [&](const std::string& body) {
        // Decoding inside accept lets exchange treat a malformed body as a lost helper, and keeps
        // the result so that it is decoded only once.
        decoded = decodeInspection(body);
        return decoded.has_value();
    });
    // A missing or lost helper is not an error here: the file is still reported, without its
    // content.
    if (outcome != Outcome::answered) return reader_.withoutContent(fd, path);
    if (answer.failed) return Error(answer.body, int(answer.code));
    decoded->url = path;
    return std::move(*decoded);
}

// The descriptor stays the caller's and is not closed here. Unlike inspect there is no reduced
// result to fall back on, so a missing or lost helper becomes an error.
Result<std::vector<RgbImage>> ReaderPool::pictures(int fd, const std::filesystem::path& name,
                                                   const PictureRequest& asked) const {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Error("Non è un file ordinario", EINVAL);
    protocol::Request request;
    request.ask = protocol::Ask::pictures;
    request.longestSide = asked.longestSide;
    request.pageWidth = asked.pageWidth;
    request.maxPages = asked.maxPages;
    request.name = name.native();
    std::optional<std::vector<RgbImage>> decoded;
    Answer answer;
    const Outcome outcome = exchange(fd, request, answer, [&](const std::string& body) {
        decoded = decodePictures(body);
        return decoded.has_value();
    });
    if (outcome == Outcome::noHelper) return Error(kNoHelperMessage, ENOEXEC);
    if (outcome == Outcome::lost) return Error(kLimitMessage, ETIMEDOUT);
    if (answer.failed) return Error(answer.body, int(answer.code));
    // Past the three checks above accept has returned true, so decoded holds a value.
    return std::move(*decoded);
}

}  // namespace qx
