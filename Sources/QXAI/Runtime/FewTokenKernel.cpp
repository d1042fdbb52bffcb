#include "QXAI/Runtime/FewTokenKernel.h"

#include "QXAI/Runtime/FourBitPairs.h"

#include <algorithm>

#if defined(__x86_64__)
// GCC 12's AVX-512 headers trip these warnings on their own placeholders.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#define QX_FEW_BF16 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,fma,avx2")))
#endif

namespace qx::runtime {

bool fewTokenSupported(const QuantizedMatrix& w) {
    return fourBitPairsSupported(w);
}

void prepareFewTokenInput(const float* x, int tokens, int cols, FewTokenInput& out) {
    out.tokens = tokens;
    out.cols = cols;
    out.bf16.resize(size_t(tokens) * size_t(cols));
    kernels::toBf16(x, tokens * cols, out.bf16.data());
}

#if defined(__x86_64__)
namespace {

constexpr int kRowBlock = 4;    // weight rows unpacked together
constexpr int kTokenBlock = 4;  // tokens multiplied with them at once: 16 accumulators

// Sums each of 16 vectors across its lanes: lane i of the result is the sum of a[i]. A tree of
// shuffles costs about three operations a vector instead of a full reduction each.
QX_FEW_BF16 inline __m512 sumEach16(const __m512* a) {
    __m512 pairs[8], quads[4];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)  // per 128-bit lane: a[2i] and a[2i+1], two partial sums each
        pairs[i] =
            _mm512_add_ps(_mm512_unpacklo_ps(a[2 * i], a[2 * i + 1]), _mm512_unpackhi_ps(a[2 * i], a[2 * i + 1]));
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {  // per 128-bit lane: one partial sum of a[4i] … a[4i+3]
        const __m512d lo = _mm512_castps_pd(pairs[2 * i]), hi = _mm512_castps_pd(pairs[2 * i + 1]);
        quads[i] =
            _mm512_add_ps(_mm512_castpd_ps(_mm512_unpacklo_pd(lo, hi)), _mm512_castpd_ps(_mm512_unpackhi_pd(lo, hi)));
    }
    // Fold the four 128-bit lanes of each quad: quad i ends in lane block i.
    const __m512 q01 = _mm512_add_ps(_mm512_shuffle_f32x4(quads[0], quads[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm512_shuffle_f32x4(quads[0], quads[1], _MM_SHUFFLE(3, 1, 3, 1)));
    const __m512 q23 = _mm512_add_ps(_mm512_shuffle_f32x4(quads[2], quads[3], _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm512_shuffle_f32x4(quads[2], quads[3], _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm512_add_ps(_mm512_shuffle_f32x4(q01, q23, _MM_SHUFFLE(2, 0, 2, 0)),
                         _mm512_shuffle_f32x4(q01, q23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// kRowBlock unpacked rows against `Count` tokens. Each step of 32 columns loads four weight
// vectors and `Count` token vectors for 4 · Count products, so the loads stay well below one a
// product (a row against all tokens alone needs one load a product). The count is fixed at
// compile time so that every accumulator stays in a register.
template <int Count>
QX_FEW_BF16 void rowsTimesTokens(const uint32_t* w, size_t pairs, const uint32_t* x, size_t pairsPerToken, int rows,
                                 float* y, size_t ldy) {
    __m512 acc[kRowBlock * kTokenBlock];
#pragma GCC unroll 16
    for (int i = 0; i < kRowBlock * kTokenBlock; ++i) acc[i] = _mm512_setzero_ps();
    for (size_t p = 0; p < pairs; p += 16) {
        __m512bh wv[kRowBlock];
#pragma GCC unroll 4
        for (int j = 0; j < kRowBlock; ++j) wv[j] = (__m512bh)_mm512_loadu_si512(w + size_t(j) * pairs + p);
#pragma GCC unroll 4
        for (int t = 0; t < Count; ++t) {
            const __m512bh xv = (__m512bh)_mm512_loadu_si512(x + size_t(t) * pairsPerToken + p);
#pragma GCC unroll 4
            for (int j = 0; j < kRowBlock; ++j)
                acc[j * kTokenBlock + t] = _mm512_dpbf16_ps(acc[j * kTokenBlock + t], wv[j], xv);
        }
    }
    alignas(64) float sums[kRowBlock * kTokenBlock];
    _mm512_store_ps(sums, sumEach16(acc));
    for (int t = 0; t < Count; ++t)
        for (int j = 0; j < rows; ++j) y[size_t(t) * ldy + size_t(j)] = sums[j * kTokenBlock + t];
}

using BlockKernel = void (*)(const uint32_t*, size_t, const uint32_t*, size_t, int, float*, size_t);

// Rows go in blocks of kRowBlock: each block is unpacked once into bf16 pairs (a few KiB, in
// L1) and then multiplied with every token, kTokenBlock at a time.
QX_FEW_BF16 void fewTokenBf16(const QuantizedMatrix& w, const FewTokenInput& in, float* y, int ldy, int r0, int r1) {
    static constexpr BlockKernel byCount[kTokenBlock + 1] = {nullptr, rowsTimesTokens<1>, rowsTimesTokens<2>,
                                                             rowsTimesTokens<3>, rowsTimesTokens<4>};
    const int groups = w.groupsPerRow();
    const size_t rowBytes = size_t(w.wordsPerRow()) * 4;
    const uint16_t* scales = static_cast<const uint16_t*>(w.scales);
    const uint16_t* biases = static_cast<const uint16_t*>(w.biases);
    const size_t pairs = size_t(in.cols) / 2;
    thread_local std::vector<uint32_t> unpacked;
    unpacked.resize(size_t(kRowBlock) * pairs);
    const uint32_t* x = reinterpret_cast<const uint32_t*>(in.bf16.data());
    for (int rb = r0; rb < r1; rb += kRowBlock) {
        const int rows = std::min(kRowBlock, r1 - rb);
        for (int j = 0; j < kRowBlock; ++j) {
            uint32_t* dst = unpacked.data() + size_t(j) * pairs;
            if (j >= rows) {  // rows past the end multiply as zeros and are not stored
                std::fill_n(dst, pairs, 0u);
                continue;
            }
            fourBitRowPairs(w, rb + j, 0, groups, dst);
        }
        // The next block's packed rows come from memory (a model's weights exceed the cache):
        // ask for them now so that they arrive while this block multiplies.
        const int nextRows = std::min(kRowBlock, r1 - rb - kRowBlock);
        for (int j = 0; j < nextRows; ++j) {
            const char* next = reinterpret_cast<const char*>(w.packed) + size_t(rb + kRowBlock + j) * rowBytes;
            for (size_t line = 0; line < rowBytes; line += 64) _mm_prefetch(next + line, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(scales + size_t(rb + kRowBlock + j) * size_t(groups)),
                         _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(biases + size_t(rb + kRowBlock + j) * size_t(groups)),
                         _MM_HINT_T0);
        }
        for (int t0 = 0; t0 < in.tokens; t0 += kTokenBlock) {
            const int count = std::min(kTokenBlock, in.tokens - t0);
            byCount[count](unpacked.data(), pairs, x + size_t(t0) * pairs, pairs, rows,
                           y + size_t(t0) * size_t(ldy) + size_t(rb), size_t(ldy));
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
