// What FileInspector learnt about one file: the kind it guesses, the text it read, a small
// image and the facts from the file system and the file's own metadata. Built only by
// FileInspector::inspect; a plain value, safe to move between threads.
#pragma once

#include "QXCore/HiddenFacts.h"
#include "QXCore/RgbImage.h"
#include "QXCore/Vocabulary.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qx {

struct PixelSize {
    double width = 0;
    double height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct Inspection {
    std::filesystem::path url;  // the file that was read
    FileKind guessedKind = FileKind::other;
    std::string text;  // UTF-8, no NUL, at most maxTextLength characters
    HiddenFacts facts;
    // Images: the thumbnail. PDFs: the first page, only when the text has at most 39
    // characters (a scan or a picture-only page). Otherwise empty.
    std::optional<RgbImage> image;
    // Images only: the stored pixel width and height, when both are recorded.
    std::optional<PixelSize> pixelSize;
};

}  // namespace qx
