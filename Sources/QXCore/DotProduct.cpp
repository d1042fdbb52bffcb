/*
 * Multiplies two float vectors pairwise and adds the products, in one of three kernels that differ
 * in how many lanes they take at a time. The first call to dot, dotRows or kernelName makes
 * chosen() ask supports() for the widest kernel, and a static keeps that answer for the rest of
 * the process. supports() reads cpu::features(), so the QX_CPU cap applies here too. The kernels
 * do not check the processor themselves.
 */
#include "QXCore/DotProduct.h"

#include "QXCore/CpuFeatures.h"

#if QX_X86
#include <immintrin.h>
#endif

namespace qx::simd::kernels {

float scalar(const float* a, const float* b, size_t count) {
    // Four partial sums let the compiler keep several additions in flight.
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    // Takes the last count % 4 products: with count 10 the blocks start at 0 and 4, and elements 8
    // and 9 go into s0.
    for (; i < count; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

#if QX_X86
namespace {
// The sum of the eight lanes.
QX_TARGET_AVX2 inline float laneSum(__m256 v) {
    // Folds the vector in half three times. Lanes 1 to 8 become 6, 8, 10, 12, then 16 and 20 in
    // the low two lanes, then 36 in lane 0.
    __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    half = _mm_add_ps(half, _mm_movehl_ps(half, half));
    half = _mm_add_ss(half, _mm_shuffle_ps(half, half, 1));
    return _mm_cvtss_f32(half);
}
}  // namespace

QX_TARGET_AVX2 float avx2(const float* a, const float* b, size_t count) {
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps(), acc2 = _mm256_setzero_ps(),
           acc3 = _mm256_setzero_ps();
    size_t i = 0;
    // Four accumulators keep one fmadd from waiting for the previous one. With count 45 this loop
    // takes 32 elements, the next takes 8 and the scalar loop the last 5.
    for (; i + 32 <= count; i += 32) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
        acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), acc2);
        acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), acc3);
    }
    for (; i + 8 <= count; i += 8) acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    float total = laneSum(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3)));
    for (; i < count; ++i) total += a[i] * b[i];
    return total;
}

QX_TARGET_AVX512 float avx512(const float* a, const float* b, size_t count) {
    __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps(), acc2 = _mm512_setzero_ps(),
           acc3 = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), acc0);
        acc1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16), acc1);
        acc2 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 32), _mm512_loadu_ps(b + i + 32), acc2);
        acc3 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 48), _mm512_loadu_ps(b + i + 48), acc3);
    }
    for (; i + 16 <= count; i += 16) acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), acc0);
    // Between 1 and 15 elements are left here. With count 70, i is 64 and the mask is (1 << 6) - 1
    // = 63, the low six lanes; the others load as zero and add nothing.
    if (i < count) {
        // The tail is read under a mask: no byte past the end of either vector is touched.
        const __mmask16 mask = static_cast<__mmask16>((1u << (count - i)) - 1u);
        acc1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mask, a + i), _mm512_maskz_loadu_ps(mask, b + i), acc1);
    }
    // Horizontal sum through memory: GCC 12's 512-bit shuffle intrinsics trip -Wuninitialized.
    alignas(64) float lanes[16];
    // The aligned store needs the 64-byte alignment of lanes, which also puts lanes + 8 on the
    // 32-byte boundary that _mm256_load_ps requires.
    _mm512_store_ps(lanes, _mm512_add_ps(_mm512_add_ps(acc0, acc1), _mm512_add_ps(acc2, acc3)));
    return laneSum(_mm256_add_ps(_mm256_load_ps(lanes), _mm256_load_ps(lanes + 8)));
}

#else
// Never called: supports() answers false for both on other processors.
float avx2(const float* a, const float* b, size_t count) {
    return scalar(a, b, count);
}
float avx512(const float* a, const float* b, size_t count) {
    return scalar(a, b, count);
}
#endif

// Names match exactly; an unknown one gives false.
bool supports(std::string_view kernel) {
    if (kernel == "avx512") return cpu::features().avx512;
    if (kernel == "avx2") return cpu::features().avx2;
    return kernel == "scalar";
}

}  // namespace qx::simd::kernels

namespace qx::simd {
namespace {

using Kernel = float (*)(const float*, const float*, size_t);

struct Choice {
    Kernel kernel;
    std::string_view name;
};

const Choice& chosen() {
    static const Choice choice = [] {
        // Widest first: avx512 is reported only together with avx2, so asking for avx2 first would
        // hide it.
        if (kernels::supports("avx512")) return Choice{kernels::avx512, "avx512"};
        if (kernels::supports("avx2")) return Choice{kernels::avx2, "avx2"};
        return Choice{kernels::scalar, "scalar"};
    }();
    return choice;
}

}  // namespace

float dot(const float* a, const float* b, size_t count) {
    return chosen().kernel(a, b, count);
}

void dotRows(const float* rows, size_t rowCount, size_t count, const float* query, float* out) {
    const Kernel kernel = chosen().kernel;
    // Rows are packed without padding: with count 256, row 3 starts at float 768.
    for (size_t r = 0; r < rowCount; ++r) out[r] = kernel(rows + r * count, query, count);
}

std::string_view kernelName() {
    return chosen().name;
}

}  // namespace qx::simd
