// A picture cut into the rows a vision tower starts from: the patch order (windows of
// merge × merge patches), each patch's normalised pixel values, and the learned position table
// resampled to the patch grid.
//
//   const PatchGrid grid = PatchGrid::windowOrder(height / patch, width / patch, merge);
//   patchPixels(image, grid, patch, temporal, normalisation, channelsLast, values, pool);
//   patchEmbed.forward(values, grid.count(), x, pool);
//   addResampledPositions(x, grid, table, side, hidden);
//
// Stateless.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/ThreadPool.h"
#include "QXCore/RgbImage.h"

#include <array>
#include <vector>

namespace qx::runtime {

// Patch i and its cell in the grid: row[i], col[i].
struct PatchGrid {
    int rows = 0, cols = 0;  // patches down and across
    std::vector<int> row, col;

    // Windows row by row, each window's merge × merge patches row by row (rows and cols
    // multiples of merge).
    static PatchGrid windowOrder(int rows, int cols, int merge);
    int count() const { return int(row.size()); }
    // {0, row, col} of every patch: a 2-D rotary's positions.
    std::vector<PositionId> positions() const;
};

// value = (byte · rescale − mean[c]) / stdev[c] per RGB channel.
struct PixelNormalisation {
    float rescale = 1.0f / 255.0f;
    std::array<float, 3> mean{0.5f, 0.5f, 0.5f}, stdev{0.5f, 0.5f, 0.5f};
};

// Each patch's 3 · temporal · patch · patch values into out[i], a still picture standing for
// every temporal frame: ordered (t, y, x, c) when channelsLast, else (c, t, y, x). The image is
// grid.cols · patch pixels wide.
void patchPixels(const RgbImage& image, const PatchGrid& grid, int patch, int temporal,
                 const PixelNormalisation& normalisation, bool channelsLast, float* out, ThreadPool& pool);

// x[i] += the position table (side × side rows of `width` floats) resampled bilinearly, corners
// on corners, to the grid, read at patch i's cell.
void addResampledPositions(float* x, const PatchGrid& grid, const float* table, int side, int width);

}  // namespace qx::runtime
