#include "QXAI/Runtime/FewTokenKernel.h"

#include <algorithm>

#if defined(__x86_64__)
// GCC 12's AVX-512 headers trip these warnings on their own placeholders.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#define QX_FEW_BF16 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,fma,avx2")))
#endif

namespace qx::runtime {

namespace {
constexpr int kTokenChunk = 16;  // one accumulator register per token
}

bool fewTokenSupported(const QuantizedMatrix& w) {
    return kernels::bf16Prefill() && w.bits == 4 && w.groupSize == 64 && w.cols % 64 == 0 && w.scaleType == DType::bf16;
}

void prepareFewTokenInput(const float* x, int tokens, int cols, FewTokenInput& out) {
    out.tokens = tokens;
    out.cols = cols;
    out.bf16.resize(size_t(tokens) * size_t(cols));
    kernels::toBf16(x, tokens * cols, out.bf16.data());
}

#if defined(__x86_64__)
namespace {

// Byte i of a group's 32 bytes holds columns 2i (low nibble) and 2i + 1 (high nibble): a bf16
// pair in natural order once scaled.
QX_FEW_BF16 inline __m512i pairsOf(__m128i lo, __m128i hi, __m512 s, __m512 b) {
    const __m512 even = _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(lo)), s), b);
    const __m512 odd = _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(hi)), s), b);
    const __m512i e16 = _mm512_cvtepu16_epi32((__m256i)_mm512_cvtneps_pbh(even));
    const __m512i o16 = _mm512_cvtepu16_epi32((__m256i)_mm512_cvtneps_pbh(odd));
    return _mm512_or_si512(e16, _mm512_slli_epi32(o16, 16));
}

// One row against `Count` tokens: the count is fixed at compile time so that every
// accumulator stays in a register.
template <int Count>
QX_FEW_BF16 void rowTimesTokens(const uint8_t* row, const uint16_t* scales, const uint16_t* biases, int groups,
                                const uint32_t* x, size_t pairsPerToken, float* y, size_t ldy) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m512 acc[Count];
#pragma GCC unroll 16
    for (int m = 0; m < Count; ++m) acc[m] = _mm512_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        const __m512 s = _mm512_set1_ps(bf16ToFloat(scales[g]));
        const __m512 b = _mm512_set1_ps(bf16ToFloat(biases[g]));
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + size_t(g) * 32));
        const __m256i lo = _mm256_and_si256(bytes, nibble);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
        const __m512bh p0 = (__m512bh)pairsOf(_mm256_castsi256_si128(lo), _mm256_castsi256_si128(hi), s, b);
        const __m512bh p1 = (__m512bh)pairsOf(_mm256_extracti128_si256(lo, 1), _mm256_extracti128_si256(hi, 1), s, b);
        const uint32_t* xg = x + size_t(32 * g);
#pragma GCC unroll 16
        for (int m = 0; m < Count; ++m) {
            const uint32_t* xm = xg + size_t(m) * pairsPerToken;
            acc[m] = _mm512_dpbf16_ps(acc[m], p0, (__m512bh)_mm512_loadu_si512(xm));
            acc[m] = _mm512_dpbf16_ps(acc[m], p1, (__m512bh)_mm512_loadu_si512(xm + 16));
        }
    }
#pragma GCC unroll 16
    for (int m = 0; m < Count; ++m) y[size_t(m) * ldy] = _mm512_reduce_add_ps(acc[m]);
}

using RowKernel = void (*)(const uint8_t*, const uint16_t*, const uint16_t*, int, const uint32_t*, size_t, float*,
                           size_t);

QX_FEW_BF16 void fewTokenBf16(const QuantizedMatrix& w, const FewTokenInput& in, float* y, int ldy, int r0, int r1) {
    static constexpr RowKernel byCount[kTokenChunk + 1] = {nullptr,
                                                           rowTimesTokens<1>,
                                                           rowTimesTokens<2>,
                                                           rowTimesTokens<3>,
                                                           rowTimesTokens<4>,
                                                           rowTimesTokens<5>,
                                                           rowTimesTokens<6>,
                                                           rowTimesTokens<7>,
                                                           rowTimesTokens<8>,
                                                           rowTimesTokens<9>,
                                                           rowTimesTokens<10>,
                                                           rowTimesTokens<11>,
                                                           rowTimesTokens<12>,
                                                           rowTimesTokens<13>,
                                                           rowTimesTokens<14>,
                                                           rowTimesTokens<15>,
                                                           rowTimesTokens<16>};
    const int groups = w.groupsPerRow();
    const size_t rowBytes = size_t(w.wordsPerRow()) * 4;
    const uint16_t* scales = static_cast<const uint16_t*>(w.scales);
    const uint16_t* biases = static_cast<const uint16_t*>(w.biases);
    const size_t pairsPerToken = size_t(in.cols) / 2;
    for (int r = r0; r < r1; ++r) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(w.packed) + size_t(r) * rowBytes;
        for (int t0 = 0; t0 < in.tokens; t0 += kTokenChunk) {
            const int count = std::min(kTokenChunk, in.tokens - t0);
            byCount[count](row, scales + size_t(r) * size_t(groups), biases + size_t(r) * size_t(groups), groups,
                           reinterpret_cast<const uint32_t*>(in.bf16.data()) + size_t(t0) * pairsPerToken,
                           pairsPerToken, y + size_t(t0) * size_t(ldy) + size_t(r), size_t(ldy));
        }
    }
}

}  // namespace
#endif

void fewTokenGemv(const QuantizedMatrix& w, const FewTokenInput& in, float* y, int ldy, int rowBegin, int rowEnd) {
#if defined(__x86_64__)
    if (fewTokenSupported(w)) fewTokenBf16(w, in, y, ldy, rowBegin, rowEnd);
#else
    (void)w, (void)in, (void)y, (void)ldy, (void)rowBegin, (void)rowEnd;
#endif
}

}  // namespace qx::runtime
