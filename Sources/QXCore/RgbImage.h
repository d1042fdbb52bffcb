// An owned bitmap: 8-bit sRGB, three bytes per pixel (R, G, B), rows top to bottom with no
// padding, so pixel (x, y) starts at pixels[(y * width + x) * 3]. Thumbnails, PDF page
// renderings and the pictures handed to the models all use this one layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 3 bytes

    bool empty() const { return width <= 0 || height <= 0 || pixels.empty(); }
    size_t rowBytes() const { return static_cast<size_t>(width) * 3; }
    bool isValid() const { return width > 0 && height > 0 && pixels.size() == size_t(width) * size_t(height) * 3; }
    bool operator==(const RgbImage&) const = default;
};

}  // namespace qx
