/*
 * Finds the part of a page that differs from its margin colour, cuts the page down to it, and
 * separately turns pictures by quarter turns. contentBox takes the background from the page's
 * outline, counts differing pixels per row and column, and widens the resulting bounds a little.
 * It answers with the whole page when there is nothing to find or too little to gain, and trimmed
 * takes that as the sign to return the page as it is. Pixels are three bytes each, stored row
 * after row.
 */
#include "QXReader/ScanPage.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace qx::ScanPage {
namespace {

// How far a channel must stray from the margin colour to count as content: well above scanner
// noise and JPEG ringing, well below any printed text.
constexpr int kInkDistance = 48;
// The share of the page's shorter side left as room around the content, and the outermost band
// that is never read as content.
constexpr double kRoomShare = 0.02;
constexpr double kEdgeShare = 0.01;
// Trimming less than this share of either side is not worth a second picture.
constexpr double kWorthTrimming = 0.9;

// Does no bounds check: x and y must lie inside a valid picture. The cast makes the index
// arithmetic size_t, so large pages do not overflow an int.
const uint8_t* pixel(const RgbImage& image, int x, int y) {
    return &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
}

std::array<int, 3> marginColour(const RgbImage& page) {
    std::array<std::vector<uint8_t>, 3> channels;
    auto take = [&](int x, int y) {
        const uint8_t* p = pixel(page, x, y);
        for (int c = 0; c < 3; ++c) channels[c].push_back(p[c]);
    };
    // Samples each side at intervals: a width of 2480 gives a step of 9 and 276 columns. The lower
    // bound of 1 keeps small pages from looping forever.
    const int stepX = std::max(1, page.width / 256), stepY = std::max(1, page.height / 256);
    for (int x = 0; x < page.width; x += stepX) {
        take(x, 0);
        take(x, page.height - 1);
    }
    for (int y = 0; y < page.height; y += stepY) {
        take(0, y);
        take(page.width - 1, y);
    }
    std::array<int, 3> out{};
    for (int c = 0; c < 3; ++c) {
        auto middle = channels[c].begin() + static_cast<std::ptrdiff_t>(channels[c].size() / 2);
        // The median of each channel ignores stray marks as long as they cover less than half of
        // the samples, where an average would shift with them. nth_element finds it without a full
        // sort.
        std::nth_element(channels[c].begin(), middle, channels[c].end());
        out[c] = *middle;
    }
    return out;
}

// First and last index whose count reaches `least`, or {-1, -1}.
std::pair<int, int> span(const std::vector<int>& counts, int least) {
    // Lines below the threshold are ignored at the ends but kept in between: counts 0, 5, 0, 7, 1
    // with a threshold of 3 give {1, 3}.
    int first = -1, last = -1;
    for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
        if (counts[static_cast<size_t>(i)] < least) continue;
        if (first < 0) first = i;
        last = i;
    }
    return {first, last};
}

}  // namespace

Box contentBox(const RgbImage& page) {
    const Box whole{0, 0, page.width, page.height};
    if (!page.isValid() || page.width < 16 || page.height < 16) return whole;
    const std::array<int, 3> margin = marginColour(page);
    // Rounded down, so a width of 2480 leaves out 24 columns on each side and one under 100 leaves
    // out none.
    const int edgeX = static_cast<int>(page.width * kEdgeShare), edgeY = static_cast<int>(page.height * kEdgeShare);
    std::vector<int> rows(static_cast<size_t>(page.height)), columns(static_cast<size_t>(page.width));
    for (int y = edgeY; y < page.height - edgeY; ++y) {
        for (int x = edgeX; x < page.width - edgeX; ++x) {
            const uint8_t* p = pixel(page, x, y);
            // One channel is enough, so pale colours count too: (255, 255, 150) on white differs
            // by 105 in blue alone.
            if (std::abs(p[0] - margin[0]) > kInkDistance || std::abs(p[1] - margin[1]) > kInkDistance ||
                std::abs(p[2] - margin[2]) > kInkDistance) {
                ++rows[static_cast<size_t>(y)];
                ++columns[static_cast<size_t>(x)];
            }
        }
    }
    // A row or column needs several differing pixels, so lone specks do not stretch the box. A
    // width of 2480 asks for 6 per row; below 1600 the minimum of 3 applies.
    const auto [top, bottom] = span(rows, std::max(3, page.width / 400));
    const auto [left, right] = span(columns, std::max(3, page.height / 400));
    if (top < 0 || left < 0) return whole;
    // For 2480 by 3508 this is 49 + 4 = 53 pixels on each side, clipped below at the page's
    // borders.
    const int room = static_cast<int>(std::min(page.width, page.height) * kRoomShare) + 4;
    Box box;
    box.x = std::max(0, left - room);
    box.y = std::max(0, top - room);
    // The last index is inclusive, hence the added 1 to get an end position.
    box.width = std::min(page.width, right + 1 + room) - box.x;
    box.height = std::min(page.height, bottom + 1 + room) - box.y;
    // Both sides must stay above 90% to keep the page whole; a real saving on one side is enough
    // to trim.
    if (box.width > page.width * kWorthTrimming && box.height > page.height * kWorthTrimming) return whole;
    return box;
}

RgbImage trimmed(const RgbImage& page) {
    const Box box = contentBox(page);
    if (box == Box{0, 0, page.width, page.height}) return page;
    RgbImage out{box.width, box.height, std::vector<uint8_t>(static_cast<size_t>(box.width) * box.height * 3)};
    for (int y = 0; y < box.height; ++y) {
        const uint8_t* from = pixel(page, box.x, box.y + y);
        // Copies whole rows, as the pixels of a row lie next to each other in both pictures.
        std::copy(from, from + out.rowBytes(), out.pixels.begin() + static_cast<std::ptrdiff_t>(y * out.rowBytes()));
    }
    return out;
}

RgbImage turned(const RgbImage& picture, int quarterTurns) {
    // Brings any count into 0 to 3, negatives included: -1 gives (-1 + 4) % 4 = 3, one turn
    // anticlockwise.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0 || !picture.isValid()) return picture;
    // An odd number of turns swaps width and height.
    const int w = turns % 2 ? picture.height : picture.width, h = turns % 2 ? picture.width : picture.height;
    RgbImage out{w, h, std::vector<uint8_t>(picture.pixels.size())};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The source pixel that lands on (x, y) after the clockwise turns.
            int sx = x, sy = y;
            // Working back from the destination fills each output pixel exactly once. After one
            // turn, (0, 0) comes from (0, height - 1): the bottom left corner moves to the top
            // left.
            if (turns == 1) {
                sx = y;
                sy = picture.height - 1 - x;
            }
            if (turns == 2) {
                sx = picture.width - 1 - x;
                sy = picture.height - 1 - y;
            }
            if (turns == 3) {
                sx = picture.width - 1 - y;
                sy = x;
            }
            const uint8_t* from = pixel(picture, sx, sy);
            std::copy(from, from + 3,
                      out.pixels.begin() + static_cast<std::ptrdiff_t>((static_cast<size_t>(y) * w + x) * 3));
        }
    }
    return out;
}

}  // namespace qx::ScanPage
