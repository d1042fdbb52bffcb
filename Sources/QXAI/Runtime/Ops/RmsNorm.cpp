/*
 * Scales each row by the inverse of its root mean square and then by an offset weight. The pooled
 * and direct forms both end in the same range loop, which picks a portable or AVX-512 row routine
 * at run time. Rows are independent, so the split does not change the result.
 */
#include "QXAI/Runtime/Ops/RmsNorm.h"

#include "QXAI/Runtime/Avx512Math.h"
#include "QXAI/Runtime/Kernels.h"

#include <algorithm>
#include <cmath>

namespace qx::runtime {

namespace {

// Rows per pool job: about this many values, so short rows are not handed out one by one.
constexpr size_t kValuesPerJob = 8192;

void rmsNormRowPortable(const float* x, float* out, int width, const float* weight, float offset, float eps) {
    double ss = 0.0;
    for (int i = 0; i < width; ++i) ss += double(x[i]) * double(x[i]);
    // With a positive eps an all-zero row gets a finite factor and stays zero. The sum is complete
    // before the first write, which is what allows out to be x.
    const float inv = float(1.0 / std::sqrt(ss / width + double(eps)));
    for (int i = 0; i < width; ++i) out[i] = x[i] * inv * (offset + (weight ? weight[i] : 0.0f));
}

#if defined(__x86_64__)
QX_MATH_AVX512 void rmsNormRowAvx512(const float* x, float* out, int width, const float* weight, float offset,
                                     float eps) {
    __m512 acc = _mm512_setzero_ps();
    int i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m512 v = _mm512_loadu_ps(x + i);
        acc = _mm512_fmadd_ps(v, v, acc);
    }
    float ss = _mm512_reduce_add_ps(acc);
    // Values past the last full 16 lanes are added one by one: width 100 takes 96 in lanes and 4
    // here.
    for (int j = i; j < width; ++j) ss += x[j] * x[j];
    const float inv = 1.0f / std::sqrt(ss / float(width) + eps);
    const __m512 s = _mm512_set1_ps(inv), off = _mm512_set1_ps(offset);
    i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m512 w = weight ? _mm512_add_ps(off, _mm512_loadu_ps(weight + i)) : off;
        _mm512_storeu_ps(out + i, _mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(x + i), s), w));
    }
    for (int j = i; j < width; ++j) out[j] = x[j] * inv * (offset + (weight ? weight[j] : 0.0f));
}
#endif

void rmsNormRange(const float* x, float* out, int rows, int width, const float* weight, float offset, float eps) {
    auto row = rmsNormRowPortable;
#if defined(__x86_64__)
    // The check is made at run time because an x86-64 build may run on a processor without
    // AVX-512.
    if (kernels::activeIsa() >= kernels::Isa::avx512) row = rmsNormRowAvx512;
#endif
    for (int r = 0; r < rows; ++r)
        row(x + size_t(r) * size_t(width), out + size_t(r) * size_t(width), width, weight, offset, eps);
}

}  // namespace

void rmsNorm(const float* x, float* out, int rows, int width, const float* weight, float offset, float eps,
             ThreadPool* pool) {
    if (!pool) return rmsNormRange(x, out, rows, width, weight, offset, eps);
    // Width 1024 gives 8 rows per job; widths above 8192 would round down to 0, hence the minimum
    // of 1.
    const size_t grain = std::max<size_t>(1, kValuesPerJob / size_t(std::max(1, width)));
    pool->parallelFor(size_t(rows), grain, [&](size_t b, size_t e) {
        rmsNormRange(x + b * size_t(width), out + b * size_t(width), int(e - b), width, weight, offset, eps);
    });
}

}  // namespace qx::runtime
