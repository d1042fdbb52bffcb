// Layer norm with weight and bias, rows split over the pool (the Qwen vision tower's norm):
//
//   layerNorm(x, out, rows, width, weight, bias, 1e-6f, pool);
//
// out[r] = (x[r] − mean) / sqrt(var + eps) · weight + bias, mean and variance in double; out
// may be x. Stateless.
#pragma once

#include "QXAI/Runtime/ThreadPool.h"

namespace qx::runtime {

void layerNorm(const float* x, float* out, int rows, int width, const float* weight, const float* bias, float eps,
               ThreadPool& pool);

}  // namespace qx::runtime
