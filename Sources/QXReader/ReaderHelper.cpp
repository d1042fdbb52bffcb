// The reader helper process: limits itself, then reads one file per request until the app
// closes the socket. Anything that goes wrong inside a format library ends this process, and
// the app replaces it.
#include "QXReader/FilePictures.h"
#include "QXReader/InspectionCoding.h"
#include "QXReader/ReaderPool.h"
#include "QXReader/ReaderProtocol.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace qx {
namespace {

namespace protocol = reader_protocol;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

struct HelperOptions {
    int socket = -1;
    FileInspector reader;
    uint64_t addressSpace = 0;
    long cpuSeconds = 0;
};

bool parse(int argc, char** argv, HelperOptions& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        char* end = nullptr;
        const long long value = std::strtoll(argv[i + 1], &end, 10);
        if (!end || *end) return false;
        if (key == "--socket")
            options.socket = int(value);
        else if (key == "--max-text")
            options.reader.maxTextLength = value;
        else if (key == "--max-side")
            options.reader.maxImageSide = value;
        else if (key == "--recognize")
            options.reader.recognizeText = value != 0;
        else if (key == "--address-space")
            options.addressSpace = uint64_t(value);
        else if (key == "--cpu-seconds")
            options.cpuSeconds = long(value);
        else
            return false;
    }
    return options.socket >= 0;
}

// Idle CPU and disk priority: indexing must never be felt on the desktop.
void lowerPriority() {
    (void)::setpriority(PRIO_PROCESS, 0, 19);
    (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
}

// RLIMIT_CPU counts the whole life of the process: each file gets the time used so far plus
// its own allowance. Past it the kernel sends SIGXCPU, which ends the process.
void allowCpuFor(long seconds) {
    if (seconds <= 0) return;
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const long spent = used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1;
    rlimit limit{};
    ::getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = rlim_t(spent + seconds);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CPU, &limit);
}

bool answer(int socket, uint8_t status, int64_t code, const std::string& body) {
    const uint64_t length = body.size();
    return protocol::sendAll(socket, &status, 1) && protocol::sendAll(socket, &code, sizeof code) &&
           protocol::sendAll(socket, &length, sizeof length) && protocol::sendAll(socket, body.data(), body.size());
}

}  // namespace

int runReaderHelper(int argc, char** argv) {
    HelperOptions options;
    if (!parse(argc, argv, options)) return 2;
    // The app's end of the socket closing is the way out, also when the app dies (no
    // PR_SET_PDEATHSIG: it follows the thread that started the helper, not the app).
    ::signal(SIGPIPE, SIG_IGN);
    lowerPriority();
    // AddressSanitizer reserves terabytes of address space for its shadow memory: under it the
    // limit would stop the helper before its first file, so sanitizer builds rely on the CPU
    // and wall-clock limits alone.
    if (options.addressSpace > 0 && !kSanitized) {
        const rlimit limit{rlim_t(options.addressSpace), rlim_t(options.addressSpace)};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    for (;;) {
        int fd = -1;
        protocol::Request request;
        if (!protocol::receiveRequest(options.socket, fd, request)) return 0;
        allowCpuFor(options.cpuSeconds);
        std::string body;
        uint8_t status = 0;
        int64_t code = 0;
        try {
            if (request.ask == protocol::Ask::pictures) {
                const PictureRequest asked{request.longestSide, request.pageWidth, request.maxPages};
                auto pictures = drawPictures(fd, request.name, asked);
                if (pictures) {
                    body = encodePictures(*pictures);
                } else {
                    status = 1;
                    code = pictures.error().code;
                    body = pictures.error().message;
                }
            } else {
                auto inspection = options.reader.inspectDescriptor(fd, request.name);
                if (inspection) {
                    body = encodeInspection(*inspection);
                } else {
                    status = 1;
                    code = inspection.error().code;
                    body = inspection.error().message;
                }
            }
        } catch (...) {
            // Out of memory under the limit, most likely: this process may be in any state.
            return 3;
        }
        ::close(fd);
        if (!answer(options.socket, status, code, body)) return 0;
    }
}

}  // namespace qx
