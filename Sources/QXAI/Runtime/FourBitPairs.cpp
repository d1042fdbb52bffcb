#include "QXAI/Runtime/FourBitPairs.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#define QX_PAIRS __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,fma,avx2")))
#endif

namespace qx::runtime {

bool fourBitPairsSupported(const QuantizedMatrix& w) {
    return kernels::bf16Prefill() && w.bits == 4 && w.groupSize == 64 && w.cols % 64 == 0 && w.scaleType == DType::bf16;
}

#if defined(__x86_64__)
namespace {

QX_PAIRS void rowPairs(const QuantizedMatrix& w, int row, int g0, int g1, uint32_t* out) {
    const __m512 levels = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i lowNibble = _mm512_set1_epi32(0x0f), highNibble = _mm512_set1_epi32(0x0f0000);
    const int groups = w.groupsPerRow();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(w.packed) + size_t(row) * size_t(w.wordsPerRow()) * 4;
    const uint16_t* scales = static_cast<const uint16_t*>(w.scales) + size_t(row) * size_t(groups);
    const uint16_t* biases = static_cast<const uint16_t*>(w.biases) + size_t(row) * size_t(groups);
    for (int g = g0; g < g1; ++g, out += 32) {
        const __m512 s = _mm512_set1_ps(bf16ToFloat(scales[g]));
        const __m512 b = _mm512_set1_ps(bf16ToFloat(biases[g]));
        // The sixteen weights of the group, then one lookup per byte: byte i holds columns 2i
        // (low nibble) and 2i + 1 (high nibble), whose indices go to the low and high word.
        const __m512i table =
            _mm512_castsi256_si512((__m256i)_mm512_cvtneps_pbh(_mm512_add_ps(_mm512_mul_ps(levels, s), b)));
        for (int half = 0; half < 2; ++half) {
            const __m512i z = _mm512_cvtepu8_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size_t(g) * 32 + size_t(16 * half))));
            const __m512i index =
                _mm512_or_si512(_mm512_and_si512(z, lowNibble), _mm512_and_si512(_mm512_slli_epi32(z, 12), highNibble));
            _mm512_storeu_si512(out + 16 * half, _mm512_permutexvar_epi16(index, table));
        }
    }
}

// out[k][i] = rows[i][k] for a 16 × 16 block of uint32: pairs within 128-bit lanes, then
// the lanes themselves.
QX_PAIRS void transpose16(const uint32_t* in, size_t ldIn, uint32_t* out, size_t ldOut) {
    __m512i r[16], t[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(in + size_t(i) * ldIn);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    // r[4i + c], lane L: rows 4i … 4i + 3 of column 4L + c.
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        r[4 * i] = _mm512_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
        r[4 * i + 1] = _mm512_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
        r[4 * i + 2] = _mm512_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
        r[4 * i + 3] = _mm512_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const __m512i x0 = _mm512_shuffle_i32x4(r[c], r[4 + c], _MM_SHUFFLE(2, 0, 2, 0));
        const __m512i x1 = _mm512_shuffle_i32x4(r[c], r[4 + c], _MM_SHUFFLE(3, 1, 3, 1));
        const __m512i x2 = _mm512_shuffle_i32x4(r[8 + c], r[12 + c], _MM_SHUFFLE(2, 0, 2, 0));
        const __m512i x3 = _mm512_shuffle_i32x4(r[8 + c], r[12 + c], _MM_SHUFFLE(3, 1, 3, 1));
        _mm512_storeu_si512(out + size_t(c) * ldOut, _mm512_shuffle_i32x4(x0, x2, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm512_storeu_si512(out + size_t(4 + c) * ldOut, _mm512_shuffle_i32x4(x1, x3, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm512_storeu_si512(out + size_t(8 + c) * ldOut, _mm512_shuffle_i32x4(x0, x2, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm512_storeu_si512(out + size_t(12 + c) * ldOut, _mm512_shuffle_i32x4(x1, x3, _MM_SHUFFLE(3, 1, 3, 1)));
    }
}

constexpr int kPanelWidth = 32;

// panel[p][j] = rows[j · ld + p] for 32 rows and `pairs` (a multiple of 16) pairs.
QX_PAIRS void rowsToPanel(const uint32_t* rows, size_t ld, int pairs, uint32_t* panel) {
    for (int p = 0; p < pairs; p += 16)
        for (int j0 = 0; j0 < kPanelWidth; j0 += 16)
            transpose16(rows + size_t(j0) * ld + size_t(p), ld, panel + size_t(p) * kPanelWidth + size_t(j0),
                        kPanelWidth);
}

constexpr int kStepPairs = 128;  // 256 columns of 32 rows: 16 KiB of pairs, in L1

QX_PAIRS void panel32(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel) {
    alignas(64) uint32_t byRow[kPanelWidth][kStepPairs];
    for (int p0 = 0; p0 < depth / 2; p0 += kStepPairs) {
        const int pairs = std::min(kStepPairs, depth / 2 - p0);
        const int g0 = (colBegin + 2 * p0) / 64;
        for (int j = 0; j < kPanelWidth; ++j) {
            if (j < rows)
                rowPairs(w, rowBegin + j, g0, g0 + pairs / 32, byRow[j]);
            else
                std::fill_n(byRow[j], pairs, 0u);
        }
        rowsToPanel(&byRow[0][0], kStepPairs, pairs, panel + size_t(p0) * kPanelWidth);
    }
}

}  // namespace
#endif

void fourBitRowPairs(const QuantizedMatrix& w, int row, int groupBegin, int groupEnd, uint32_t* out) {
#if defined(__x86_64__)
    if (fourBitPairsSupported(w)) rowPairs(w, row, groupBegin, groupEnd, out);
#else
    (void)w, (void)row, (void)groupBegin, (void)groupEnd, (void)out;
#endif
}

bool bf16RowsPanel(const uint32_t* rows, size_t ld, int pairs, uint32_t* panel) {
#if defined(__x86_64__)
    if (!kernels::bf16Prefill() || pairs % 16 != 0) return false;
    rowsToPanel(rows, ld, pairs, panel);
    return true;
#else
    (void)rows, (void)ld, (void)pairs, (void)panel;
    return false;
#endif
}

Buffer bf16PairRows(const float* x, int rows, int cols, ThreadPool& pool) {
    Buffer out = BufferPool::shared().acquire(size_t(rows) * size_t(cols) / 2);
    uint16_t* halves = reinterpret_cast<uint16_t*>(out.data());
    pool.parallelFor(size_t(rows), 64, [&](size_t b, size_t e) {
        kernels::toBf16(x + b * size_t(cols), int(e - b) * cols, halves + b * size_t(cols));
    });
    return out;
}

bool fourBitPanelBf16(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel,
                      int width) {
#if defined(__x86_64__)
    if (fourBitPairsSupported(w) && width == kPanelWidth && rows <= width && colBegin % 64 == 0 && depth % 64 == 0) {
        panel32(w, rowBegin, rows, colBegin, depth, panel);
        return true;
    }
#endif
    return kernels::quantizedPanelBf16(w, rowBegin, rows, colBegin, depth, panel, width);
}

}  // namespace qx::runtime
