/*
 * Replaces malformed UTF-8 with U+FFFD, and converts between raw bytes and the byte-level
 * alphabet. One set of tables, built on first use and only read afterwards, serves both
 * directions: encode looks each byte up, while decode reads code points and asks byteOf for the
 * byte behind each. Decoding an encoded string gives the original bytes back.
 */
#include "QXAI/Tokenizer/ByteLevel.h"

#include "QXAI/Tokenizer/Utf8.h"

namespace qx {

std::string utf8::sanitized(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = 0;
        const char32_t cp = utf8::decode(s, i, &n);
        // A one-byte step over a byte of 0x80 or above cannot be a valid sequence, so that byte
        // alone is replaced and reading resumes at the next one.
        if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80)
            utf8::append(out, 0xFFFD);
        else if (n == 1)
            out += s[i];
        else
            out.append(s.substr(i, n));
        (void)cp;
        i += n;
    }
    return out;
}

namespace bytelevel {
namespace {

// Printable bytes keep their own code point; the others are moved above U+00FF in byte order.
struct Tables {
    std::array<std::string, 256> text;
    std::array<char32_t, 256> codePoint{};
    std::array<int16_t, 512> back;  // code point -> byte, -1 when it stands for none
    Tables() {
        back.fill(-1);
        int next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            // Byte 0 becomes U+0100 and space, the 33rd byte moved, 256 + 32 = U+0120. In all 68
            // bytes move, so the highest code point is 323, within the 512 entries of back.
            const char32_t cp = printable ? char32_t(b) : char32_t(next++);
            codePoint[b] = cp;
            utf8::append(text[b], cp);
            back[cp] = int16_t(b);
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

const std::array<std::string, 256>& byteToText() {
    return tables().text;
}

std::string encode(std::string_view bytes) {
    const auto& t = tables().text;
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) out += t[b];
    return out;
}

std::optional<unsigned char> byteOf(char32_t cp) {
    if (cp < 512 && tables().back[cp] >= 0) return static_cast<unsigned char>(tables().back[cp]);
    return std::nullopt;
}

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = 0;
        const char32_t cp = utf8::decode(text, i, &n);
        if (auto b = byteOf(cp))
            out += char(*b);
        else
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace bytelevel
}  // namespace qx
