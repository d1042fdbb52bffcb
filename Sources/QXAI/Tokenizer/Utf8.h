// Small UTF-8 helpers for the tokenizer: code point length, decoding and encoding.
// Invalid bytes are read as one-byte units so that nothing is ever dropped or over-read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::utf8 {

// Length in bytes of the UTF-8 sequence starting at s[i] (1 for an invalid or cut sequence).
inline size_t sequenceLength(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// The code point at s[i]; an invalid byte reads as U+FFFD with length 1.
inline char32_t decode(std::string_view s, size_t i, size_t* length) {
    const size_t n = sequenceLength(s, i);
    *length = n;
    const auto c = static_cast<unsigned char>(s[i]);
    if (n == 1) return c < 0x80 ? c : 0xFFFD;
    char32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Replaces every invalid sequence by U+FFFD, as a lossy decoder must.
std::string sanitized(std::string_view s);

}  // namespace qx::utf8
