// The few messages between the app and its reader helper processes, over one Unix stream
// socket per helper:
//   request:  the file's open descriptor (SCM_RIGHTS) with a fixed header (the name's length,
//             what is asked and its sizes), then the name;
//   response: 1 status byte (0: the answer follows, 1: error), an 8-byte code, an 8-byte
//             length, then an encoded Inspection or pictures, or the error text.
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

enum class Ask : uint32_t {
    inspection = 0,  // the file read as FileInspector reads it
    pictures = 1,    // the file drawn as pictures (PictureRequest)
};

struct Request {
    Ask ask = Ask::inspection;
    int32_t longestSide = 0;  // pictures: see PictureRequest
    int32_t pageWidth = 0;
    int32_t maxPages = 0;
    std::string name;
};

bool sendRequest(int socket, int fd, const Request& request);
// The descriptor received (owned by the caller) and the request; false at end of stream or
// on a malformed request.
bool receiveRequest(int socket, int& fd, Request& request);

// Pictures are at most 64 MiB of pixels; an inspection is far smaller.
inline constexpr uint64_t kMaxResponseBytes = 80ull << 20;

}  // namespace qx::reader_protocol
