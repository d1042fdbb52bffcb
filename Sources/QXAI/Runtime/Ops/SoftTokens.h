// What turns the vision tower's patch rows into soft tokens for the text encoder: each
// block × block square of patches averaged and scaled, then, for towers that carry them, each
// value standardised with learned per-column bias and scale.
//
//   auto tokens = poolPatchBlocks(x, grid, pooling, std::sqrt(float(hidden)), hidden);
//   standardizeRows(tokens.data(), count, hidden, bias, scale);
//
// Pure functions on the calling thread.
#pragma once

#include "QXAI/Runtime/Ops/PatchRows.h"

#include <vector>

namespace qx::runtime {

// (grid.rows / block) × (grid.columns / block) rows in reading order: the sum of a square's
// patches (in patch order) times scale / block².
std::vector<float> poolPatchBlocks(const float* x, const RasterGrid& grid, int block, float scale, int width);

// value ← (value − bias[j]) · scale[j] in every row.
void standardizeRows(float* rows, int count, int width, const float* bias, const float* scale);

}  // namespace qx::runtime
