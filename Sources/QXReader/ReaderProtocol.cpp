/*
 * Carries requests between two processes over a stream socket. A request goes out as one sendmsg
 * holding a fixed header and a descriptor, followed by the bytes of the name; the receiver takes
 * them in that same order and checks the header before making room for the name. Since a stream
 * may split a message anywhere, both directions finish short transfers through sendAll and
 * receiveAll. A false return can leave a message half transferred, so the socket has no known
 * message boundary after it.
 */
#include "QXReader/ReaderProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::reader_protocol {

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into a false
// return where SIGPIPE would end the process. A size of zero succeeds without touching the socket,
// which is how an empty name passes.
bool sendAll(int socket, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool receiveAll(int socket, void* data, size_t size, std::optional<Deadline> deadline) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        if (deadline) {
            // The cast drops fractions, so less than a millisecond left already counts as time up.
            // It also keeps a negative timeout, which would wait forever, away from poll.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{socket, POLLIN, 0};
            // Waits in slices of at most 60 seconds, so the timeout fits an int; 120 seconds left
            // takes at least two slices.
            const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 60'000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;  // re-checks the deadline
        }
        const ssize_t n = ::recv(socket, bytes, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed its end. Bytes already received stay in the buffer, but the
        // message is incomplete and must not be used.
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

// The first message of a request: a fixed header, with room beside it for the one descriptor
// that travels as ancillary data. It points into itself, so it is never copied.
struct Header {
    // Travels as raw memory, so both ends must be built with the same field order and sizes.
    uint64_t nameLength = 0;
    uint32_t ask = 0;
    int32_t longestSide = 0;
    int32_t pageWidth = 0;
    int32_t maxPages = 0;
};

struct HeaderMessage {
    Header header;
    iovec part{&header, sizeof header};
    // CMSG_SPACE counts the control header and its padding as well as the int, and the alignment
    // lets the CMSG macros treat the bytes as a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    HeaderMessage() {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    HeaderMessage(const HeaderMessage&) = delete;
    HeaderMessage& operator=(const HeaderMessage&) = delete;

    // After a short first send or receive, where the rest of the header starts and its size.
    char* restOfHeader(ssize_t moved) { return reinterpret_cast<char*>(&header) + moved; }
    size_t restOfHeaderSize(ssize_t moved) const { return sizeof header - size_t(moved); }
};

}  // namespace

bool sendRequest(int socket, int fd, const Request& request) {
    HeaderMessage first;
    first.header.nameLength = request.name.size();
    first.header.ask = uint32_t(request.ask);
    first.header.longestSide = request.longestSide;
    first.header.pageWidth = request.pageWidth;
    first.header.maxPages = request.maxPages;
    cmsghdr* control = CMSG_FIRSTHDR(&first.message);
    control->cmsg_level = SOL_SOCKET;
    control->cmsg_type = SCM_RIGHTS;
    control->cmsg_len = CMSG_LEN(sizeof(int));
    // The kernel gives the receiver its own duplicate, so the sender still owns fd and closes it
    // itself.
    std::memcpy(CMSG_DATA(control), &fd, sizeof fd);
    ssize_t sent;
    do sent = ::sendmsg(socket, &first.message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent <= 0) return false;
    // A short first write leaves the rest of the header to go out plainly.
    if (size_t(sent) < sizeof first.header &&
        !sendAll(socket, first.restOfHeader(sent), first.restOfHeaderSize(sent)))
        return false;
    return sendAll(socket, request.name.data(), request.name.size());
}

bool receiveRequest(int socket, int& fd, Request& request) {
    // Stays -1 unless a descriptor arrives, which the check below relies on. A later failure can
    // return false with fd already set.
    fd = -1;
    HeaderMessage first;
    ssize_t got;
    // The flag marks the received descriptor close-on-exec at once, so a program started later
    // does not inherit it.
    do got = ::recvmsg(socket, &first.message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    for (cmsghdr* h = CMSG_FIRSTHDR(&first.message); h; h = CMSG_NXTHDR(&first.message, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(h), sizeof fd);
    if (size_t(got) < sizeof first.header &&
        !receiveAll(socket, first.restOfHeader(got), first.restOfHeaderSize(got), std::nullopt))
        return false;
    const Header& h = first.header;
    // Checked before the resize, so a bad length cannot ask for a huge allocation: a name may have
    // up to 1,048,576 bytes, and the ask is compared as a number before it becomes an enum.
    if (fd < 0 || h.nameLength > 1u << 20 || h.ask > uint32_t(Ask::pictures)) return false;
    request.ask = Ask(h.ask);
    request.longestSide = h.longestSide;
    request.pageWidth = h.pageWidth;
    request.maxPages = h.maxPages;
    request.name.resize(h.nameLength);
    return receiveAll(socket, request.name.data(), request.name.size(), std::nullopt);
}

}  // namespace qx::reader_protocol
