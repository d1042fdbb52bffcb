// A picture cut into square patches in reading order (rows of patches top to bottom, each row
// left to right), as the Gemma vision tower reads it: each patch flattened as its pixel rows,
// then columns, then RGB, every value mapped from [0, 255] to [−1, 1].
//
//   const RasterGrid grid{image.width / patch, image.height / patch};
//   rasterPatches(image, patch, grid, values);              // grid.count() × 3·patch² floats
//   const auto positions = grid.positions();                // {0, row, column} for a 2-D rotary
//
// Pure functions on the calling thread.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXCore/RgbImage.h"

#include <vector>

namespace qx::runtime {

struct RasterGrid {
    int columns = 0, rows = 0;
    int count() const { return columns * rows; }
    int columnOf(int patch) const { return patch % columns; }
    int rowOf(int patch) const { return patch / columns; }
    // Patch t's position {0, row, column}: the picture's 2-D rotary reads h and w.
    std::vector<PositionId> positions() const;
};

// The image holds at least grid.columns · patch × grid.rows · patch pixels.
void rasterPatches(const RgbImage& image, int patch, const RasterGrid& grid, float* out);

}  // namespace qx::runtime
