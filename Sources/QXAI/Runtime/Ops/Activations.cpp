/*
 * Applies activations and scaled row sums in place. Each function that takes a pool cuts its range
 * into chunks and runs a plain loop or a kernel over them, with no state kept between calls. Only
 * the gated tanh GELU chooses its loop here by instruction set; the plain tanh GELU leaves that to
 * the kernel table, and the others use scalar formulas.
 */
#include "QXAI/Runtime/Ops/Activations.h"

#include "QXAI/Runtime/Avx512Math.h"

#include "QXAI/Runtime/Kernels.h"

#include <cmath>

#if defined(__x86_64__)
#define QX_ACT_AVX512 QX_MATH_AVX512
#endif

namespace qx::runtime {

namespace {

constexpr size_t kElementGrain = 8192;
// Transcendental calls per task of the plain-formula loops: thousands per token, spread like
// the matrix work.
constexpr size_t kTranscendentalGrain = 4096;

#if defined(__x86_64__)
// gelu_tanh(x) = x · sigmoid(2c(x + 0.044715x³)) = x / (1 + e^(−2c(x + 0.044715x³))).
QX_ACT_AVX512 void gatedGeluAvx512(float* g, const float* u, size_t n) {
    const __m512 c2 = _mm512_set1_ps(-2.0f * 0.7978845608028654f), k = _mm512_set1_ps(0.044715f),
                 one = _mm512_set1_ps(1.0f);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 x = _mm512_loadu_ps(g + i);
        // Factored as x · (0.044715x² + 1), which gives x + 0.044715x³ with one fused step.
        const __m512 inner = _mm512_mul_ps(x, _mm512_fmadd_ps(_mm512_mul_ps(k, x), x, one));
        const __m512 e = exp512(_mm512_mul_ps(c2, inner));
        const __m512 gelu = _mm512_div_ps(x, _mm512_add_ps(one, e));
        _mm512_storeu_ps(g + i, _mm512_mul_ps(gelu, _mm512_loadu_ps(u + i)));
    }
    // The last n % 16 elements use the tanh form, the same function because (1 + tanh y) / 2 =
    // sigmoid(2y).
    for (; i < n; ++i) g[i] = geluTanh(g[i]) * u[i];
}

#endif

}  // namespace

void gatedGeluTanhRange(float* g, const float* u, size_t n) {
#if defined(__x86_64__)
    if (kernels::activeIsa() >= kernels::Isa::avx512) return gatedGeluAvx512(g, u, n);
#endif
    for (size_t i = 0; i < n; ++i) g[i] = geluTanh(g[i]) * u[i];
}

void gatedGeluTanh(float* g, const float* u, size_t n, ThreadPool& pool) {
    // Work is split in groups of 16 so that each chunk starts on a vector boundary and only the
    // end of the whole range meets the scalar tail, wherever the pool cuts. With n = 100 there are
    // 7 groups; a chunk of groups 4 to 6 covers min(100, 112) − 64 = 36 elements.
    pool.parallelFor((n + 15) / 16, kElementGrain / 16, [&](size_t b, size_t e) {
        gatedGeluTanhRange(g + 16 * b, u + 16 * b, std::min(n, 16 * e) - 16 * b);
    });
}

void gatedSiluRange(float* g, const float* u, size_t n) {
    for (size_t i = 0; i < n; ++i) g[i] = silu(g[i]) * u[i];
}

void gatedSilu(float* g, const float* u, size_t n, ThreadPool& pool) {
    pool.parallelFor(n, kTranscendentalGrain, [&](size_t b, size_t e) { gatedSiluRange(g + b, u + b, e - b); });
}

void gatedGeluTanhScalar(float* g, const float* u, size_t n, ThreadPool& pool) {
    pool.parallelFor(n, kTranscendentalGrain, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) g[i] = geluTanh(g[i]) * u[i];
    });
}

void geluTanhInPlace(float* x, size_t n, ThreadPool& pool) {
    pool.parallelFor(n, kTranscendentalGrain, [&](size_t b, size_t e) { kernels::geluTanhInPlace(x + b, e - b); });
}

void geluErfInPlace(float* x, size_t n, ThreadPool& pool) {
    pool.parallelFor(n, kTranscendentalGrain, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) x[i] = geluErf(x[i]);
    });
}

void addRows(float* x, const float* y, size_t n, float scale, ThreadPool& pool) {
    pool.parallelFor(n, kElementGrain, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) x[i] = (x[i] + y[i]) * scale;
    });
}

}  // namespace qx::runtime
