// A sublayer's output normed and added back into the residual stream, in one pass over the rows:
//
//   addNormedResidual(x, h, rows, hidden, postNorm, eps, 1.0f, pool);   // x += rmsNorm(h) · w
//   addNormedResidual(x, h, rows, hidden, postNorm, eps, scalar, pool); // … then x *= scalar
//
// x[r] ← (x[r] + rmsNorm(h[r]) · weight) · scale; h is overwritten with the normed rows. The
// weight is a plain multiplier (Gemma 4). Stateless; rows split over the pool.
#pragma once

#include "QXAI/Runtime/ThreadPool.h"

namespace qx::runtime {

void addNormedResidual(float* x, float* h, int rows, int width, const float* weight, float eps, float scale,
                       ThreadPool& pool);

}  // namespace qx::runtime
