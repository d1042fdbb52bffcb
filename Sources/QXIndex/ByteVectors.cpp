#include "QXIndex/ByteVectors.h"

#include "QXCore/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if QX_X86
#include <immintrin.h>
#endif

namespace qx {

ByteVector ByteVector::of(std::span<const float> floats) {
    ByteVector out;
    out.values.resize(floats.size());
    float largest = 0;
    for (const float f : floats)
        if (std::isfinite(f)) largest = std::max(largest, std::fabs(f));
    if (largest == 0) return out;  // all zero (or nothing finite): scores 0 against anything
    out.scale = largest / 127.0f;
    for (size_t i = 0; i < floats.size(); ++i) {
        const float f = floats[i];
        // A NaN or infinity in a stored vector counts as nothing rather than poisoning every sum.
        const float steps = std::isfinite(f) ? std::nearbyint(f / out.scale) : 0.0f;
        out.values[i] = static_cast<int8_t>(std::clamp(steps, -127.0f, 127.0f));
    }
    return out;
}

namespace {

// Eight lanes in the compiler's vector types: widening bytes to floats and summing run in SIMD
// registers, as wide as the function it is inlined into may use.
[[gnu::always_inline]] inline float dotLanes(const int8_t* values, const float* query, size_t count) {
    typedef float Floats __attribute__((vector_size(32)));
    typedef int8_t Bytes __attribute__((vector_size(8)));
    Floats sum0{}, sum1{};
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Bytes b0, b1;
        Floats q0, q1;
        std::memcpy(&b0, values + i, sizeof b0);
        std::memcpy(&b1, values + i + 8, sizeof b1);
        std::memcpy(&q0, query + i, sizeof q0);
        std::memcpy(&q1, query + i + 8, sizeof q1);
        sum0 += __builtin_convertvector(b0, Floats) * q0;
        sum1 += __builtin_convertvector(b1, Floats) * q1;
    }
    sum0 += sum1;
    float total = 0;
    for (int lane = 0; lane < 8; ++lane) total += sum0[lane];
    for (; i < count; ++i) total += static_cast<float>(values[i]) * query[i];
    return total;
}

float dotPortable(const int8_t* values, const float* query, size_t count) {
    return dotLanes(values, query, count);
}

#if QX_X86
// The lanes of dotLanes as the compiler builds them for AVX2 (a fused multiply-add a step, the
// same eight sums added in the same order), with the bytes widened by one instruction: left to
// the compiler, the widening of eight bytes became eight scalar conversions, ten times the cost
// of the scan that a large library spends most of its time in.
QX_TARGET_AVX2 float dotAvx2(const int8_t* values, const float* query, size_t count) {
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const __m256 b0 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
        const __m256 b1 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(bytes, 8)));
        sum0 = _mm256_fmadd_ps(b0, _mm256_loadu_ps(query + i), sum0);
        sum1 = _mm256_fmadd_ps(b1, _mm256_loadu_ps(query + i + 8), sum1);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(sum0, sum1));
    float total = 0;
    for (const float lane : lanes) total += lane;
    for (; i < count; ++i) total = std::fma(static_cast<float>(values[i]), query[i], total);
    return total;
}
#endif

using DotKernel = float (*)(const int8_t*, const float*, size_t);

DotKernel chosenKernel() {
#if QX_X86
    if (cpu::features().avx2) return dotAvx2;
#endif
    return dotPortable;
}

}  // namespace

float ByteVector::dot(float scale, const int8_t* values, const float* query, size_t count) {
    static const DotKernel kernel = chosenKernel();
    return kernel(values, query, count) * scale;
}

}  // namespace qx
