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

bool sendRequest(int socket, int fd, const std::string& name) {
    uint64_t length = name.size();
    iovec part{&length, sizeof length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t sent;
    do sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent <= 0) return false;
    // A short first write leaves the rest of the length to go out plainly.
    if (size_t(sent) < sizeof length &&
        !sendAll(socket, reinterpret_cast<char*>(&length) + sent, sizeof length - size_t(sent)))
        return false;
    return sendAll(socket, name.data(), name.size());
}

bool receiveRequest(int socket, int& fd, std::string& name) {
    fd = -1;
    uint64_t length = 0;
    iovec part{&length, sizeof length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(h), sizeof fd);
    if (size_t(got) < sizeof length &&
        !receiveAll(socket, reinterpret_cast<char*>(&length) + got, sizeof length - size_t(got), std::nullopt))
        return false;
    if (fd < 0 || length > 1u << 20) return false;
    name.resize(length);
    return receiveAll(socket, name.data(), name.size(), std::nullopt);
}

}  // namespace qx::reader_protocol
