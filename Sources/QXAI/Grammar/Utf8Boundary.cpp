#include "QXAI/Grammar/Utf8Boundary.h"

namespace qx {

size_t completeUtf8Prefix(std::string_view bytes) {
    const size_t n = bytes.size();
    // Only the last three bytes can belong to an unfinished sequence of at most four bytes.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[n - back]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte: look further back
        size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (byte >= 0xF8) length = 1;
        return length > back ? n - back : n;
    }
    return n;
}

}  // namespace qx
