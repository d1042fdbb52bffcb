// Text helpers shared by every engine module. All texts are UTF-8 std::string.
//
// Lengths and cuts count user-perceived characters (extended grapheme clusters), never
// bytes; comparisons of names and words go through nfc() so that canonically equivalent
// spellings (a precomposed and a decomposed "à") compare equal. Every function is pure and
// thread-safe. Invalid UTF-8 never crashes: it is replaced by U+FFFD where a result is needed.
#pragma once

#include "QXCore/Instant.h"

#include <optional>
#include <string>
#include <string_view>

namespace qx {

namespace text {

bool isValidUtf8(std::string_view s);
// s itself when it is valid UTF-8, else s with each invalid sequence replaced by U+FFFD
// (for showing a byte path in a message; never for naming a file on disk).
std::string validUtf8(std::string_view s);

// Canonical composition (NFC), for comparing; never used to rename a file on disk.
std::string nfc(std::string_view s);
bool canonicallyEqual(std::string_view a, std::string_view b);

// Lower case under the root locale (no Turkish dotless-i surprises).
std::string lowercased(std::string_view s);

// Number of extended grapheme clusters.
size_t graphemeCount(std::string_view s);
// The first `count` grapheme clusters of s (all of s when it has fewer).
std::string graphemePrefix(std::string_view s, size_t count);
// The last `count` grapheme clusters of s.
std::string graphemeSuffix(std::string_view s, size_t count);
// The longest prefix of whole grapheme clusters of valid UTF-8 `s` that fits in `maxBytes`; when
// even the first cluster is longer (a letter under hundreds of combining marks), the longest
// prefix of whole code points instead, so only a zero budget gives "". Linear in s.
std::string utf8PrefixWithin(std::string_view s, size_t maxBytes);

// Strips Unicode white space and newlines at both ends.
std::string trimmed(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// A number written in ASCII digits alone: no sign, no spaces, no other scripts' digits, and
// at most nine of them so it always fits. Pieces of names and model answers count as numbers
// only in this form.
bool isAsciiDigits(std::string_view s);
std::optional<int> asciiNumber(std::string_view s);

// UTC instant text "yyyy-MM-dd HH:mm:ss.SSS": the library's storage format, which sorts
// as text in time order.
std::string formatInstant(Instant date);
std::optional<Instant> parseInstant(std::string_view text);

}  // namespace text
}  // namespace qx
