// Reads an image file: its stored pixel size, camera model, capture-date text and GPS
// position (exiv2, with the EXIF block libvips finds as a fallback for HEIC and WebP), and an
// oriented sRGB thumbnail made by libvips at the target size (JPEG shrinks while decoding;
// the full-size image is never kept). Anything unreadable is simply absent. Thread-safe.
#pragma once

#include "QXCore/RgbImage.h"
#include "QXReader/Inspection.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qx {

struct GpsPosition {
    double latitude = 0;   // north positive
    double longitude = 0;  // east positive
};

struct ImageFacts {
    std::optional<RgbImage> thumbnail;
    std::optional<PixelSize> pixelSize;
    std::optional<std::string> camera;       // model text, never empty
    std::optional<std::string> captureText;  // EXIF "yyyy:MM:dd HH:mm:ss", original time first
    std::optional<GpsPosition> position;     // only finite positions on the globe
};

namespace ImageReader {

// Images with more pixels than this get no thumbnail unless they are JPEG, which libvips
// shrinks while decoding. It bounds the time a giant or lying header can cost.
inline constexpr double kMaxDecodedPixels = 100'000'000;
// And, JPEG aside, no more decoded bytes than this (bands × bytes per sample × pixels).
inline constexpr double kMaxDecodedBytes = 400'000'000;

ImageFacts read(const std::filesystem::path& file, int maxSide);

// The image in the regular file open on `fd`, oriented and redrawn as sRGB with its longest
// side at `longestSide` pixels; smaller images are enlarged only when `enlarge` is true. The
// name is never looked up again, and anything but a regular file gives nothing.
std::optional<RgbImage> render(int fd, int longestSide, bool enlarge);

// `image` with its longest side at most `longestSide`, each pixel the mean of the block it
// covers; a smaller image is returned as it is.
RgbImage shrunk(const RgbImage& image, int longestSide);
// Starts libvips once per process (also done by the calls above).
void start();

}  // namespace ImageReader
}  // namespace qx
