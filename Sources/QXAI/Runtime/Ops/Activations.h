// Element-wise work of the encoders, vectorised and spread over the pool: tanh-approximated
// GELU gating and row sums (the norm is RmsNorm.h). The matrix products dominate only when these keep pace: a serial
// tanh per hidden value costs as much as a whole layer's products at a few thousand tokens.
//
//   gatedGeluTanh(g, u, n, pool);            // g[i] = gelu_tanh(g[i]) · u[i]
//
// Stateless; each call splits its own range over the pool.
#pragma once

#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <cstddef>

namespace qx::runtime {

// g[i] ← gelu_tanh(g[i]) · u[i]; the AVX-512 path stays within 1e-6 of the scalar formula.
void gatedGeluTanh(float* g, const float* u, size_t n, ThreadPool& pool);
// The same on one thread (for callers already inside a parallel job).
void gatedGeluTanhRange(float* g, const float* u, size_t n);
// x[i] += y[i], then x[i] *= scale, split over the pool.
void addRows(float* x, const float* y, size_t n, float scale, ThreadPool& pool);

}  // namespace qx::runtime
