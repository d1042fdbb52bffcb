// Element-wise activations, vectorised where it pays and spread over the pool: the gated forms
// of the MLPs (SiLU·up, GELU·up), plain GELU in place, and row sums (the norm is RmsNorm.h).
// The matrix products dominate only when these keep pace: a serial tanh per hidden value
// costs as much as a whole layer's products at a few thousand tokens.
//
//   gatedSilu(g, u, n, pool);                // g[i] = silu(g[i]) · u[i]
//   gatedGeluTanh(g, u, n, pool);            // g[i] = gelu_tanh(g[i]) · u[i], AVX-512 where present
//   geluErfInPlace(x, n, pool);              // x[i] = gelu(x[i]) with erf
//
// Stateless; each call splits its own range over the pool.
#pragma once

#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <cmath>
#include <cstddef>

namespace qx::runtime {

inline float silu(float x) {
    return x / (1.0f + std::exp(-x));
}
inline float geluTanh(float x) {
    const float c = 0.7978845608028654f;  // sqrt(2/pi)
    return 0.5f * x * (1.0f + std::tanh(c * (x + 0.044715f * x * x * x)));
}
inline float geluErf(float x) {
    return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f));
}

// g[i] ← silu(g[i]) · u[i]: the SwiGLU gate.
void gatedSilu(float* g, const float* u, size_t n, ThreadPool& pool);
// The same on one thread (for callers already inside a parallel job).
void gatedSiluRange(float* g, const float* u, size_t n);

// g[i] ← gelu_tanh(g[i]) · u[i]; the AVX-512 path stays within 1e-6 of the scalar formula.
void gatedGeluTanh(float* g, const float* u, size_t n, ThreadPool& pool);
// The same on one thread (for callers already inside a parallel job).
void gatedGeluTanhRange(float* g, const float* u, size_t n);
// g[i] ← gelu_tanh(g[i]) · u[i] by the scalar formula (std::tanh) on every CPU: the text
// encoder's figures, bit for bit.
void gatedGeluTanhScalar(float* g, const float* u, size_t n, ThreadPool& pool);

// x[i] ← gelu_tanh(x[i]) through the kernel table (vectorised), in chunks over the pool.
void geluTanhInPlace(float* x, size_t n, ThreadPool& pool);
// x[i] ← gelu(x[i]) = x·Φ(x), the exact form with erf.
void geluErfInPlace(float* x, size_t n, ThreadPool& pool);

// x[i] += y[i], then x[i] *= scale, split over the pool.
void addRows(float* x, const float* y, size_t n, float scale, ThreadPool& pool);

}  // namespace qx::runtime
