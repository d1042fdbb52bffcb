// Turns the first bytes of a text file into UTF-8. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::TextDecoding {

// UTF-8 as it is, invalid sequences (a character cut at the end included) replaced by U+FFFD.
std::string utf8Lossy(std::string_view bytes);

// Bytes of a file read as text: a UTF-8 or UTF-16 byte-order mark is honoured; text that is
// not UTF-8 but reads as a legacy 8-bit encoding is taken as Windows-1252, the usual
// encoding of old Western European text files. Binary data (many control bytes, or invalid
// UTF-8 with mostly non-ASCII bytes) gives nothing: its "text" would only be noise for the
// describer and the index.
std::optional<std::string> decodeText(std::string_view bytes);

// True when more than 1 in 10 bytes is a control byte other than tab, line breaks, form
// feed and escape: binary content.
bool looksBinary(std::string_view bytes);

}  // namespace qx::TextDecoding
