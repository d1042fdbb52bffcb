/*
 * Resizes in two separable passes: each source row is first resampled to the new width into a
 * float buffer, then the columns of that buffer are resampled to the new height. Both passes use
 * tap lists computed once per output coordinate, and rounding to bytes happens only at the end.
 */
#include "QXAI/Runtime/Ops/ImageResize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::runtime {

namespace {

// Cubic convolution with a = −0.5 (the usual "bicubic").
double cubic(double x) {
    // The curve is negative between 1 and 2, for example cubic(1.5) = −0.0625, so results can
    // overshoot the source range.
    x = std::fabs(x);
    const double a = -0.5;
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

// Taps of one output coordinate: first source index and normalised weights.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Taps> resampleTaps(int from, int to) {
    const double scale = double(from) / double(to);
    // The kernel reaches 2 source pixels when enlarging and 2 · scale when shrinking, matching the
    // division by the same factor below.
    const double support = 2.0 * std::max(1.0, scale);
    std::vector<Taps> taps(static_cast<size_t>(to));
    for (int o = 0; o < to; ++o) {
        // Pixel centres sit at half coordinates. Going from 4 to 2, scale is 2 and output 0 is
        // centred at 1.0, so its taps run from source 0 to 3 after clipping.
        const double center = (o + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(center - support)));
        const int hi = std::min(from - 1, int(std::ceil(center + support)));
        Taps& t = taps[size_t(o)];
        t.first = lo;
        double sum = 0.0;
        for (int i = lo; i <= hi; ++i) {
            const double w = cubic((i + 0.5 - center) / std::max(1.0, scale));
            t.weights.push_back(float(w));
            sum += w;
        }
        // Taps cut off at the borders would otherwise change the brightness, so the weights are
        // scaled to sum to 1.
        for (float& w : t.weights) w = float(w / sum);
    }
    return taps;
}

}  // namespace

RgbImage resizeRgb(const RgbImage& image, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    if (!image.isValid()) return {width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    if (image.width == width && image.height == height) return image;
    const auto across = resampleTaps(image.width, width), down = resampleTaps(image.height, height);
    // Kept in float so that overshoot from the first pass reaches the second unrounded and
    // unclipped.
    std::vector<float> rows(size_t(image.height) * size_t(width) * 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < width; ++x) {
            const Taps& t = across[size_t(x)];
            float acc[3] = {0, 0, 0};
            for (size_t i = 0; i < t.weights.size(); ++i) {
                const uint8_t* p = image.pixels.data() + (size_t(y) * size_t(image.width) + size_t(t.first) + i) * 3;
                for (int ch = 0; ch < 3; ++ch) acc[ch] += t.weights[i] * float(p[ch]);
            }
            for (int ch = 0; ch < 3; ++ch) rows[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(ch)] = acc[ch];
        }
    RgbImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        const Taps& t = down[size_t(y)];
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                float acc = 0.0f;
                for (size_t i = 0; i < t.weights.size(); ++i)
                    acc += t.weights[i] * rows[((size_t(t.first) + i) * size_t(width) + size_t(x)) * 3 + size_t(ch)];
                // Negative taps can push a value below 0 or above 255, and a bare cast to uint8_t
                // would wrap it.
                out.pixels[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(ch)] =
                    uint8_t(std::clamp(std::lround(acc), 0L, 255L));
            }
    }
    return out;
}

}  // namespace qx::runtime
