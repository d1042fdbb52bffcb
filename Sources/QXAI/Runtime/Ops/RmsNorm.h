// RMS norm, the one entry every architecture and tower calls:
//
//   rmsNorm(x, out, rows, width, weight, offset, eps);          // on the calling thread
//   rmsNorm(x, out, rows, width, weight, offset, eps, &pool);   // rows split over the pool
//
// out[r] = x[r] / sqrt(mean(x[r]²) + eps) · (offset + weight); out may be x. Gemma-style
// checkpoints store weights centred on zero (offset 1); most others store the multiplier
// (offset 0); a null weight scales by the offset alone. With AVX-512 the sum of squares runs in
// 16 float lanes (width ≤ a few thousand: error far below bf16); the portable path sums in
// double. Stateless.
#pragma once

#include "QXAI/Runtime/ThreadPool.h"

namespace qx::runtime {

void rmsNorm(const float* x, float* out, int rows, int width, const float* weight, float offset, float eps,
             ThreadPool* pool = nullptr);

}  // namespace qx::runtime
