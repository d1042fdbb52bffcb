/*
 * Makes, reads and writes 16-byte UUIDs. text() and parse() use the same byte order, so a value
 * survives the round trip, though lower-case input comes back in upper case.
 */
#include "QXCore/Uuid.h"

#include <random>

namespace qx {

Uuid Uuid::random() {
    // One engine a thread, seeded on that thread's first call, so callers need no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    Uuid id;
    for (size_t i = 0; i < 16; i += 8) {
        uint64_t r = generator();
        for (size_t j = 0; j < 8; ++j) id.bytes_[i + j] = static_cast<uint8_t>(r >> (8 * j));
    }
    // Version 4 needs a high nibble of 4 in byte 6 and top bits 10 in byte 8: 0xFF becomes 0x4F
    // here and 0xBF below.
    id.bytes_[6] = static_cast<uint8_t>((id.bytes_[6] & 0x0F) | 0x40);
    id.bytes_[8] = static_cast<uint8_t>((id.bytes_[8] & 0x3F) | 0x80);
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid id;
    size_t byte = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // i + 1 stays in range because the length is 36 and every group between dashes has an even
        // number of digits.
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.bytes_[byte++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return id;
}

std::string Uuid::text() const {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where
        // parse() demands them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0F]);
    }
    return out;
}

bool Uuid::isNil() const {
    for (uint8_t b : bytes_)
        if (b) return false;
    return true;
}

}  // namespace qx
