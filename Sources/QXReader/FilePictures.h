// Draws a file as pictures for the views: a picture's thumbnail or a PDF's first pages. Runs in
// the reader helper process (ReaderPool::pictures); the app only ever receives the pixels.
//
//   qx::PictureRequest thumbnail{.longestSide = 256};
//   auto drawn = qx::drawPictures(fd, "foto.jpg", thumbnail);   // one picture, or an error
//
// Judged by the open file alone: only a regular file that is not empty, within the size caps,
// whose first bytes are a PDF's or whose bytes a picture decoder recognises, reaches a decoder.
// Errors carry an Italian sentence for the user. Thread-safe.
#pragma once

#include "QXCore/Error.h"
#include "QXCore/RgbImage.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qx {

struct PictureRequest {
    int32_t longestSide = 256;  // every picture's longer side at most this; small ones kept as they are
    int32_t pageWidth = 0;      // when > 0, PDF pages are drawn this wide instead
    int32_t maxPages = 1;       // PDF pages drawn at most (pictures are one)
};

// Past these sizes no decoder sees the file (the reader's own caps).
inline constexpr uint64_t kMaxPictureFileBytes = 512ull << 20;
inline constexpr uint64_t kMaxPdfFileBytes = 1ull << 30;
// The pixels of one answer, all pages together.
inline constexpr size_t kMaxPictureAnswerBytes = 64u << 20;

Result<std::vector<RgbImage>> drawPictures(int fd, const std::filesystem::path& name, const PictureRequest& request);

}  // namespace qx
