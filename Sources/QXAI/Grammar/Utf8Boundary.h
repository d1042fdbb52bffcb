// Where a byte string can be cut without splitting a UTF-8 character, for streaming text that
// arrives in token-sized pieces (a byte-level token may end inside a character).
#pragma once

#include <cstddef>
#include <string_view>

namespace qx {

// The length of the longest prefix of `bytes` that does not end inside an unfinished multi-byte
// sequence. Bytes that are not valid UTF-8 are not held back, so a stream can never stall.
size_t completeUtf8Prefix(std::string_view bytes);

}  // namespace qx
