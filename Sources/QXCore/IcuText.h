// Conversions between UTF-8 and ICU's UTF-16 strings, for engine sources that call ICU.
// Invalid UTF-8 becomes U+FFFD rather than failing, so outside names and texts never break a
// conversion. Pure functions, thread-safe.
//
//   icu::UnicodeString u = qx::toUnicode(name);
//   std::string back = qx::toUtf8(u);
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

inline icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

inline std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace qx
