// The few messages between the app and its reader helper processes, over one Unix stream
// socket per helper:
//   request:  the file's open descriptor (SCM_RIGHTS) with an 8-byte name length, then the name;
//   response: 1 status byte (0: inspection follows, 1: error), an 8-byte code, an 8-byte
//             length, then an encoded Inspection or the error text.
// Internal to QXReader. Every call is on one socket at a time; none raises SIGPIPE.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qx::reader_protocol {

using Deadline = std::chrono::steady_clock::time_point;

// Writes all of `data`; false when the peer is gone.
bool sendAll(int socket, const void* data, size_t size);
// Reads exactly `size` bytes, waiting at most until `deadline` (none: wait as long as it takes);
// false on end of stream, error or time up.
bool receiveAll(int socket, void* data, size_t size, std::optional<Deadline> deadline);

bool sendRequest(int socket, int fd, const std::string& name);
// The descriptor received (owned by the caller) and the name; nothing at end of stream.
bool receiveRequest(int socket, int& fd, std::string& name);

inline constexpr uint64_t kMaxResponseBytes = 256ull << 20;

}  // namespace qx::reader_protocol
