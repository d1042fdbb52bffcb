// Reads a PDF with poppler: the text of the first pages and renderings of the first page.
// Encrypted documents that need a password, and files poppler cannot open, give nothing.
// Thread-safe: every call opens its own document.
#pragma once

#include "QXCore/RgbImage.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qx::PdfReader {

struct PdfContent {
    bool opened = false;
    std::string text;                   // each page's text followed by "\n"
    std::optional<RgbImage> firstPage;  // longest side at maxImageSide
};

// Reads up to `maxPages` pages, stopping early once the text is longer than
// `maxTextLength` characters; renders page 0 scaled so its longer side is `maxImageSide`
// (small pages are scaled up), but only when the text, trimmed, has at most
// `renderBelowCharacters` characters: a page picture nobody will use is not drawn.
PdfContent read(const std::filesystem::path& file, int64_t maxTextLength, int maxImageSide, int maxPages = 3,
                size_t renderBelowCharacters = SIZE_MAX);

// Page 0 rendered with its longer side at `longestSide` pixels, for text recognition.
std::optional<RgbImage> renderFirstPage(const std::filesystem::path& file, int longestSide);

struct PageRequest {
    int longestSide = 0;  // each page's longer side, in pixels
    int pageWidth = 0;    // when > 0, each page's width instead
    int maxPages = 1;
    size_t maxBytes = 64u << 20;  // pixel bytes of all pages together; the first page always
};

// The first pages drawn; nothing when the document cannot be opened. A page that cannot be
// drawn is left out.
std::optional<std::vector<RgbImage>> renderPages(const std::filesystem::path& file, const PageRequest& request);

}  // namespace qx::PdfReader
