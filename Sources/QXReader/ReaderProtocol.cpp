#include "QXReader/ReaderProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::reader_protocol {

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
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{socket, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 60'000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;  // re-checks the deadline
        }
        const ssize_t n = ::recv(socket, bytes, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

// The first message of a request: the name's length, with room beside it for the one
// descriptor that travels as ancillary data. It points into itself, so it is never copied.
struct LengthMessage {
    uint64_t length = 0;
    iovec part{&length, sizeof length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    LengthMessage() {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    LengthMessage(const LengthMessage&) = delete;
    LengthMessage& operator=(const LengthMessage&) = delete;

    // After a short first send or receive, where the rest of the length starts and its size.
    char* restOfLength(ssize_t moved) { return reinterpret_cast<char*>(&length) + moved; }
    size_t restOfLengthSize(ssize_t moved) const { return sizeof length - size_t(moved); }
};

}  // namespace

bool sendRequest(int socket, int fd, const std::string& name) {
    LengthMessage first;
    first.length = name.size();
    cmsghdr* header = CMSG_FIRSTHDR(&first.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t sent;
    do sent = ::sendmsg(socket, &first.message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent <= 0) return false;
    // A short first write leaves the rest of the length to go out plainly.
    if (size_t(sent) < sizeof first.length && !sendAll(socket, first.restOfLength(sent), first.restOfLengthSize(sent)))
        return false;
    return sendAll(socket, name.data(), name.size());
}

bool receiveRequest(int socket, int& fd, std::string& name) {
    fd = -1;
    LengthMessage first;
    ssize_t got;
    do got = ::recvmsg(socket, &first.message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    for (cmsghdr* h = CMSG_FIRSTHDR(&first.message); h; h = CMSG_NXTHDR(&first.message, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(h), sizeof fd);
    if (size_t(got) < sizeof first.length &&
        !receiveAll(socket, first.restOfLength(got), first.restOfLengthSize(got), std::nullopt))
        return false;
    if (fd < 0 || first.length > 1u << 20) return false;
    name.resize(first.length);
    return receiveAll(socket, name.data(), name.size(), std::nullopt);
}

}  // namespace qx::reader_protocol
