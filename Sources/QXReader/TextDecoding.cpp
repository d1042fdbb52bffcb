/*
 * Decides whether raw bytes are text and returns them as UTF-8. decodeText tests in a fixed order:
 * byte-order marks, control bytes, UTF-8 validity, share of high bytes, and last a Windows-1252
 * conversion through ICU. validSequence is the one judge of well-formed UTF-8, used both to accept
 * a buffer and to repair it in utf8Lossy. No state is kept between calls.
 */
#include "QXReader/TextDecoding.h"

#include "QXCore/IcuText.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>

namespace qx::TextDecoding {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t validSequence(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    size_t length;
    uint32_t min;
    uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
        cp = b & 0x07;
    } else
        return 0;
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. The bytes C0 AF decode to 0x2F,
    // below the two-byte minimum of 0x80, so they give 0; E2 82 AC gives 0x20AC and passes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// Valid UTF-8, allowing one character cut short at the very end.
bool isUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = validSequence(s, i);
        // A lead byte among the last three bytes does not disqualify the input. For 61 C3 the rest
        // is one byte long, so the answer is true, and utf8Lossy later writes U+FFFD for it.
        if (n == 0) return s.size() - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0xC0;
        i += n;
    }
    return true;
}

std::optional<std::string> convert(const char* encoding, std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(encoding, &status), ucnv_close);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
    if (U_FAILURE(status)) return std::nullopt;
    return toUtf8(text);
}

}  // namespace

std::string utf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = validSequence(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Skip the lead byte and its continuation bytes as one bad sequence.
            ++i;
            while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 &&
                   validSequence(bytes, i) == 0)
                ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool looksBinary(std::string_view bytes) {
    size_t controls = 0;
    for (unsigned char c : bytes) {
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x0B && c != 0x1B) || c == 0x7F)
            ++controls;
    }
    return controls * 10 > bytes.size();
}

std::optional<std::string> decodeText(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
        // Handled before looksBinary, as ASCII letters in UTF-16 carry zero bytes that would count
        // as controls. An odd last byte is half a code unit and is dropped: 7 bytes leave 5 after
        // the mark, and 4 are converted.
        std::string_view body = bytes.substr(2, (bytes.size() - 2) & ~size_t(1));
        return convert(bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE", body);
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (looksBinary(bytes)) return std::nullopt;
    if (isUtf8(bytes)) return utf8Lossy(bytes);
    // Legacy text has a few accented letters; random or compressed data has half its bytes
    // above 0x7F.
    size_t high = 0;
    for (unsigned char c : bytes) high += c >= 0x80;
    // Three high bytes in ten still pass (30 > 30 is false); four in ten give nothing.
    if (high * 10 > bytes.size() * 3) return std::nullopt;
    if (auto legacy = convert("windows-1252", bytes)) return legacy;
    return utf8Lossy(bytes);
}

}  // namespace qx::TextDecoding
