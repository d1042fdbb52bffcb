// An image handed to a model: 8-bit sRGB pixels, four bytes per pixel (R, G, B, A), rows top
// to bottom without padding. A plain value; the reader fills it, the runtimes read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes

    bool isValid() const {
        return width > 0 && height > 0 && pixels.size() == size_t(width) * size_t(height) * 4;
    }
    bool operator==(const RgbaImage&) const = default;
};

}  // namespace qx
