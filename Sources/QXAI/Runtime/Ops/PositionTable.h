// Learned 2-D position embeddings of a patch grid: a table [2][positions][width] holds one row
// per column index, then one per row index, and patch t gets both added.
//
//   addGridPositions(x, table, positions, grid, hidden, pool);   // x[t] += col[c] + row[r]
//
// The table may be stored in any float type (converted row by row). Stateless; patches split
// over the pool.
#pragma once

#include "QXAI/Runtime/Ops/PatchRows.h"
#include "QXAI/Runtime/ThreadPool.h"
#include "QXAI/Runtime/Weights/Tensor.h"

namespace qx::runtime {

void addGridPositions(float* x, const TensorView& table, int positions, const RasterGrid& grid, int width,
                      ThreadPool& pool);

}  // namespace qx::runtime
