/*
 * Turns a picture into the starting rows of a vision encoder: a grid fixes the patch order, then
 * pixel values and position vectors are written in that order. Both steps look up patch i's cell
 * in the grid's row and col, so one grid must serve both, or positions land on the wrong patches.
 * Pixel values are filled in parallel, while positions are added on the calling thread to rows
 * that must already hold the embeddings.
 */
#include "QXAI/Runtime/Ops/Patches.h"

#include <algorithm>

namespace qx::runtime {

PatchGrid PatchGrid::windowOrder(int rows, int cols, int merge) {
    PatchGrid g;
    g.rows = rows;
    g.cols = cols;
    g.row.resize(size_t(rows) * size_t(cols));
    g.col.resize(g.row.size());
    int i = 0;
    // With merge 2 and 4 columns, patches 0 to 3 are cells (0,0), (0,1), (1,0), (1,1), and patch 4
    // is (0,2).
    for (int by = 0; by < rows / merge; ++by)
        for (int bx = 0; bx < cols / merge; ++bx)
            for (int my = 0; my < merge; ++my)
                for (int mx = 0; mx < merge; ++mx, ++i) {
                    g.row[size_t(i)] = by * merge + my;
                    g.col[size_t(i)] = bx * merge + mx;
                }
    return g;
}

std::vector<PositionId> PatchGrid::positions() const {
    std::vector<PositionId> out(row.size());
    for (size_t i = 0; i < row.size(); ++i) out[i] = {0, row[i], col[i]};
    return out;
}

void patchPixels(const RgbImage& image, const PatchGrid& grid, int patch, int temporal, const PixelNormalisation& norm,
                 bool channelsLast, float* out, ThreadPool& pool) {
    const size_t values = 3 * size_t(temporal) * size_t(patch) * size_t(patch);
    // The pixel stride comes from the grid, so an image of another width would be read skewed.
    const size_t width = size_t(grid.cols) * size_t(patch);
    pool.parallelFor(size_t(grid.count()), 16, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            float* o = out + i * values;
            for (int y = 0; y < patch; ++y)
                for (int x = 0; x < patch; ++x) {
                    const size_t px = (size_t(grid.row[i] * patch + y) * width + size_t(grid.col[i] * patch + x)) * 3;
                    for (int c = 0; c < 3; ++c) {
                        const float value =
                            (float(image.pixels[px + size_t(c)]) * norm.rescale - norm.mean[size_t(c)]) /
                            norm.stdev[size_t(c)];
                        for (int t = 0; t < temporal; ++t) {
                            // With temporal 2 and patch 16, channel 1 of the first pixel in frame
                            // 0 lands at 1 when channels come last, else at (1 · 2 · 16) · 16 =
                            // 512.
                            const size_t at =
                                channelsLast
                                    ? ((size_t(t) * size_t(patch) + size_t(y)) * size_t(patch) + size_t(x)) * 3 +
                                          size_t(c)
                                    : ((size_t(c) * size_t(temporal) + size_t(t)) * size_t(patch) + size_t(y)) *
                                              size_t(patch) +
                                          size_t(x);
                            o[at] = value;
                        }
                    }
                }
        }
    });
}

void addResampledPositions(float* x, const PatchGrid& grid, const float* table, int side, int width) {
    auto coordinate = [side](int i, int cells) {
        // With side 5 and 9 cells, cell 3 maps to 3 · 4 / 8 = 1.5, halfway between entries 1 and
        // 2. A single cell reads entry 0, which also avoids dividing by zero.
        return cells > 1 ? double(i) * double(side - 1) / double(cells - 1) : 0.0;
    };
    for (size_t i = 0; i < grid.row.size(); ++i) {
        const double fy = coordinate(grid.row[i], grid.rows), fx = coordinate(grid.col[i], grid.cols);
        const int y0 = int(fy), x0 = int(fx);
        // The last cell maps exactly to side - 1, whose next entry would lie outside the table.
        // The clamp repeats the edge entry, and its weight is 0 there.
        const int y1 = std::min(y0 + 1, side - 1), x1 = std::min(x0 + 1, side - 1);
        const float dy = float(fy - y0), dx = float(fx - x0);
        const struct {
            int y, x;
            float w;
        } corners[4] = {
            {y0, x0, (1 - dy) * (1 - dx)}, {y0, x1, (1 - dy) * dx}, {y1, x0, dy * (1 - dx)}, {y1, x1, dy * dx}};
        float* row = x + i * size_t(width);
        for (const auto& c : corners) {
            const float* p = table + (size_t(c.y) * size_t(side) + size_t(c.x)) * size_t(width);
            for (int j = 0; j < width; ++j) row[j] += c.w * p[j];
        }
    }
}

}  // namespace qx::runtime
