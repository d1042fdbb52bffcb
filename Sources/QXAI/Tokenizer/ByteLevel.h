// Byte-level BPE alphabet: every byte is shown as one printable code point, so that any byte
// sequence is a string of "characters" the merges can work on (space is "Ġ", newline "Ċ").
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qx::bytelevel {

// The code point standing for each byte, UTF-8 encoded.
const std::array<std::string, 256>& byteToText();
// Maps every byte of `bytes` to its code point.
std::string encode(std::string_view bytes);
// The byte a code point stands for, if it is one of the 256.
std::optional<unsigned char> byteOf(char32_t cp);
// Maps a byte-level token back to bytes; code points outside the alphabet stay as UTF-8.
std::string decode(std::string_view text);

}  // namespace qx::bytelevel
