// Plain text of an RTF document: paragraphs and line breaks become "\n", tabs "\t"; \uN
// characters and \'hh bytes (in the document's ANSI code page) are decoded; font tables,
// pictures, headers, field instructions and other destinations are left out. Work and
// memory are linear in the input: groups deeper than 256 levels are skipped whole, binary
// runs are jumped over, and the output stops at maxOutputBytes. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qx::RtfReader {

// Nothing when the data does not start with "{\rtf".
std::optional<std::string> plainText(std::string_view rtf, size_t maxOutputBytes = 8u << 20);

}  // namespace qx::RtfReader
