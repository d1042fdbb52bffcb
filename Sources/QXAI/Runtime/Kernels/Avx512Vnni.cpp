// Kernels for AVX-512 with VNNI (vpdpbusd) and BF16 (vdpbf16ps), on top of the AVX-512 level,
// whose kernels this table reuses where it has nothing faster. The BF16 functions are only
// called when the CPU reports BF16 (kernels::bf16Prefill). Built with these flags; see
// KernelTable.h for why this file includes nothing else.
#include "QXAI/Runtime/Kernels/KernelTable.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace qx::runtime::kernels {
namespace {

inline int smaller(int a, int b) {
    return a < b ? a : b;
}

inline float bf16Value(uint16_t bits) {
    return _mm_cvtss_f32(_mm_castsi128_ps(_mm_cvtsi32_si128(int(uint32_t(bits) << 16))));
}

inline __mmask16 firstLanes(int n) {
    return n >= 16 ? __mmask16(0xffff) : n <= 0 ? __mmask16(0) : __mmask16((1u << n) - 1u);
}

// 4-bit weights × int8 activations. A row's 128-column block is 64 bytes: byte j holds
// columns 2j (low nibble) and 2j+1 (high nibble); the activations are laid out the same way
// (64 even columns, then 64 odd), so vpdpbusd lane l sums columns 8l..8l+7 — lanes 0-7 the
// block's first group, lanes 8-15 its second.
void gemv4Int8(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    const int groups = w.groupsPerRow;
    const int pairedGroups = groups & ~1;
    const size_t rowBytes = size_t(w.wordsPerRow) * 4;
    const int8_t* xo = in.ordered8;
    const float* xs = in.groupScales;
    const float* sums = in.groupSums;
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    __m512i pick[8];
    for (int k = 0; k < 8; ++k) pick[k] = _mm512_inserti32x8(_mm512_set1_epi32(2 * k), _mm256_set1_epi32(2 * k + 1), 1);
    for (int r = r0; r < r1; ++r) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(w.packed) + size_t(r) * rowBytes;
        const uint16_t* sc = static_cast<const uint16_t*>(w.scales) + size_t(r) * size_t(groups);
        const uint16_t* bi = static_cast<const uint16_t*>(w.biases) + size_t(r) * size_t(groups);
        __m512 acc = _mm512_setzero_ps(), biasAcc = _mm512_setzero_ps();
        for (int g0 = 0; g0 < pairedGroups; g0 += 16) {
            const int n = smaller(16, pairedGroups - g0);
            const __mmask16 m = firstLanes(n);
            const __m512 s =
                _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(m, sc + g0)), 16));
            const __m512 b =
                _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(m, bi + g0)), 16));
            const __m512 p = _mm512_mul_ps(s, _mm512_loadu_ps(xs + g0));
            biasAcc = _mm512_fmadd_ps(b, _mm512_loadu_ps(sums + g0), biasAcc);
            for (int k = 0; k < n / 2; ++k) {
                const size_t block = size_t(g0 / 2 + k);
                // Weights are read once: fetch well ahead so several lines are in flight.
                _mm_prefetch(reinterpret_cast<const char*>(row + 64 * block + 1024), _MM_HINT_T0);
                const __m512i wv = _mm512_loadu_si512(row + 64 * block);
                const __m512i lo = _mm512_and_si512(wv, nibble);
                const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(wv, 4), nibble);
                __m512i dotv = _mm512_dpbusd_epi32(_mm512_setzero_si512(), lo, _mm512_loadu_si512(xo + 128 * block));
                dotv = _mm512_dpbusd_epi32(dotv, hi, _mm512_loadu_si512(xo + 128 * block + 64));
                acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dotv), _mm512_permutexvar_ps(pick[k], p), acc);
            }
        }
        float total = _mm512_reduce_add_ps(acc) + _mm512_reduce_add_ps(biasAcc);
        if (groups != pairedGroups) {  // a last group without a partner: exact f32
            const int g = groups - 1;
            float q = 0.0f;
            const uint32_t* words = w.packed + size_t(r) * size_t(w.wordsPerRow) + size_t(8 * g);
            for (int i = 0; i < 64; ++i) q += float((words[i / 8] >> (4 * (i % 8))) & 0xfu) * in.x[64 * g + i];
            total += bf16Value(sc[g]) * q + bf16Value(bi[g]) * sums[g];
        }
        y[r] = total;
    }
}

void quantizedGemv(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    if (in.ordered8 && w.bits == 4 && w.groupSize == 64 && w.scaleKind == ScaleKind::bf16)
        return gemv4Int8(w, in, y, r0, r1);
    avx512Table().quantizedGemv(w, in, y, r0, r1);
}

constexpr int kPanel = 32;

template <int MR>
void microBf16(const uint32_t* x, int ldx, const uint32_t* panel, int pairs, int width, float* y, int ldy) {
    __m512 c0[MR], c1[MR];
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) c0[m] = c1[m] = _mm512_setzero_ps();
    for (int k = 0; k < pairs; ++k) {
        const __m512bh b0 = (__m512bh)_mm512_loadu_si512(panel + size_t(k) * kPanel);
        const __m512bh b1 = (__m512bh)_mm512_loadu_si512(panel + size_t(k) * kPanel + 16);
#pragma GCC unroll 16
        for (int m = 0; m < MR; ++m) {
            const __m512bh a = (__m512bh)_mm512_set1_epi32(int(x[size_t(m) * size_t(ldx) + size_t(k)]));
            c0[m] = _mm512_dpbf16_ps(c0[m], a, b0);
            c1[m] = _mm512_dpbf16_ps(c1[m], a, b1);
        }
    }
    const __mmask16 m0 = firstLanes(width), m1 = firstLanes(width - 16);
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) {
        float* yr = y + size_t(m) * size_t(ldy);
        _mm512_mask_storeu_ps(yr, m0, _mm512_add_ps(_mm512_maskz_loadu_ps(m0, yr), c0[m]));
        _mm512_mask_storeu_ps(yr + 16, m1, _mm512_add_ps(_mm512_maskz_loadu_ps(m1, yr + 16), c1[m]));
    }
}

// Round to nearest even, NaN kept a NaN (as Tensor.h's floatToBf16).
inline uint16_t toBf16One(float f) {
    uint32_t u = uint32_t(_mm_cvtsi128_si32(_mm_castps_si128(_mm_set_ss(f))));
    if ((u & 0x7fffffffu) > 0x7f800000u) return uint16_t((u >> 16) | 0x40);
    u += 0x7fffu + ((u >> 16) & 1u);
    return uint16_t(u >> 16);
}

void toBf16(const float* x, int n, uint16_t* out) {
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), (__m256i)_mm512_cvtneps_pbh(_mm512_loadu_ps(x + i)));
    for (; i < n; ++i) out[i] = toBf16One(x[i]);
}

// 4-bit rows straight into a bf16 pair panel. Byte i of a group's 32 bytes already holds the
// pair (column 2i low nibble, 2i+1 high nibble), so each group gives 32 pairs without any
// float round trip through memory. Multiply then add, never fused, so every value matches
// dequantizeRow followed by toBf16 bit for bit.
void quantizedPanelBf16(const QuantView& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel,
                        int width) {
    const size_t rowBytes = size_t(w.wordsPerRow) * 4;
    const int groups = w.groupsPerRow;
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m512i stride = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                              _mm512_set1_epi32(width));
    for (int j = 0; j < rows; ++j) {
        const int r = rowBegin + j;
        const uint8_t* row = reinterpret_cast<const uint8_t*>(w.packed) + size_t(r) * rowBytes;
        const uint16_t* sc = static_cast<const uint16_t*>(w.scales) + size_t(r) * size_t(groups);
        const uint16_t* bi = static_cast<const uint16_t*>(w.biases) + size_t(r) * size_t(groups);
        for (int c = 0; c < depth; c += 64) {
            const int g = (colBegin + c) / 64;
            const __m512 s = _mm512_set1_ps(bf16Value(sc[g]));
            const __m512 b = _mm512_set1_ps(bf16Value(bi[g]));
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + size_t(g) * 32));
            const __m256i lo = _mm256_and_si256(bytes, nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
            for (int half = 0; half < 2; ++half) {
                const __m128i l = half ? _mm256_extracti128_si256(lo, 1) : _mm256_castsi256_si128(lo);
                const __m128i h = half ? _mm256_extracti128_si256(hi, 1) : _mm256_castsi256_si128(hi);
                const __m512 even = _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(l)), s), b);
                const __m512 odd = _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(h)), s), b);
                const __m512i e16 = _mm512_cvtepu16_epi32((__m256i)_mm512_cvtneps_pbh(even));
                const __m512i o16 = _mm512_cvtepu16_epi32((__m256i)_mm512_cvtneps_pbh(odd));
                const __m512i pairs = _mm512_or_si512(e16, _mm512_slli_epi32(o16, 16));
                uint32_t* dst = panel + size_t(c / 2 + 16 * half) * size_t(width) + size_t(j);
                _mm512_i32scatter_epi32(dst, stride, pairs, 4);
            }
        }
    }
    for (int j = rows; j < width; ++j)
        for (int p = 0; p < depth / 2; ++p) panel[size_t(p) * size_t(width) + size_t(j)] = 0u;
}

using MicroBf16Fn = void (*)(const uint32_t*, int, const uint32_t*, int, int, float*, int);

void gemmPanelBf16(const uint32_t* x, int ldx, int rows, const uint32_t* panel, int pairs, int width, float* y,
                   int ldy) {
    static constexpr MicroBf16Fn tails[12] = {nullptr,      microBf16<1>, microBf16<2>,  microBf16<3>,
                                              microBf16<4>, microBf16<5>, microBf16<6>,  microBf16<7>,
                                              microBf16<8>, microBf16<9>, microBf16<10>, microBf16<11>};
    int m = 0;
    for (; m + 12 <= rows; m += 12)
        microBf16<12>(x + size_t(m) * size_t(ldx), ldx, panel, pairs, width, y + size_t(m) * size_t(ldy), ldy);
    if (m < rows)
        tails[rows - m](x + size_t(m) * size_t(ldx), ldx, panel, pairs, width, y + size_t(m) * size_t(ldy), ldy);
}

// MR token rows × 32 columns over every group: per packed word, its even-column nibbles
// pair with the row's even-column int8 and its odd ones with the odd.
template <int MR>
void microInt8(const int32_t* x, size_t ldx, const float* xs, const float* xsum, size_t ldg, const uint32_t* words,
               const float* scales, const float* biases, int groups, int width, float* y, int ldy) {
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    __m512 f0[MR], f1[MR];
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m) f0[m] = f1[m] = _mm512_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        __m512i a0[MR], a1[MR];
#pragma GCC unroll 8
        for (int m = 0; m < MR; ++m) a0[m] = a1[m] = _mm512_setzero_si512();
        const uint32_t* wg = words + size_t(g) * 8 * kInt8Width;
        const int32_t* xg = x + size_t(g) * 16;
#pragma GCC unroll 2
        for (int w = 0; w < 8; ++w) {
            const __m512i w0 = _mm512_loadu_si512(wg + w * kInt8Width);
            const __m512i w1 = _mm512_loadu_si512(wg + w * kInt8Width + 16);
            const __m512i lo0 = _mm512_and_si512(w0, nibble), hi0 = _mm512_and_si512(_mm512_srli_epi16(w0, 4), nibble);
            const __m512i lo1 = _mm512_and_si512(w1, nibble), hi1 = _mm512_and_si512(_mm512_srli_epi16(w1, 4), nibble);
#pragma GCC unroll 8
            for (int m = 0; m < MR; ++m) {
                const __m512i even = _mm512_set1_epi32(xg[size_t(m) * ldx + size_t(2 * w)]);
                const __m512i odd = _mm512_set1_epi32(xg[size_t(m) * ldx + size_t(2 * w + 1)]);
                a0[m] = _mm512_dpbusd_epi32(a0[m], lo0, even);
                a0[m] = _mm512_dpbusd_epi32(a0[m], hi0, odd);
                a1[m] = _mm512_dpbusd_epi32(a1[m], lo1, even);
                a1[m] = _mm512_dpbusd_epi32(a1[m], hi1, odd);
            }
        }
        const __m512 s0 = _mm512_loadu_ps(scales + size_t(g) * kInt8Width);
        const __m512 s1 = _mm512_loadu_ps(scales + size_t(g) * kInt8Width + 16);
        const __m512 b0 = _mm512_loadu_ps(biases + size_t(g) * kInt8Width);
        const __m512 b1 = _mm512_loadu_ps(biases + size_t(g) * kInt8Width + 16);
#pragma GCC unroll 8
        for (int m = 0; m < MR; ++m) {
            const __m512 sx = _mm512_set1_ps(xs[size_t(m) * ldg + size_t(g)]);
            const __m512 sum = _mm512_set1_ps(xsum[size_t(m) * ldg + size_t(g)]);
            f0[m] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a0[m]), _mm512_mul_ps(s0, sx), f0[m]);
            f1[m] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a1[m]), _mm512_mul_ps(s1, sx), f1[m]);
            f0[m] = _mm512_fmadd_ps(sum, b0, f0[m]);
            f1[m] = _mm512_fmadd_ps(sum, b1, f1[m]);
        }
    }
    const __mmask16 m0 = firstLanes(width), m1 = firstLanes(width - 16);
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m) {
        _mm512_mask_storeu_ps(y + size_t(m) * size_t(ldy), m0, f0[m]);
        _mm512_mask_storeu_ps(y + size_t(m) * size_t(ldy) + 16, m1, f1[m]);
    }
}

using MicroInt8Fn = void (*)(const int32_t*, size_t, const float*, const float*, size_t, const uint32_t*, const float*,
                             const float*, int, int, float*, int);

void gemmPanelInt8(const Int8RowsView& x, int rowBegin, int rows, const uint32_t* words, const float* scales,
                   const float* biases, int width, float* y, int ldy) {
    static constexpr MicroInt8Fn tails[6] = {nullptr, microInt8<1>, microInt8<2>, microInt8<3>, microInt8<4>, microInt8<5>};
    const int groups = x.cols / 64;
    const size_t ldx = size_t(x.cols) / 4, ldg = size_t(groups);
    int m = 0;
    for (; m + 6 <= rows; m += 6) {
        const size_t r = size_t(rowBegin + m);
        microInt8<6>(x.values + r * ldx, ldx, x.scales + r * ldg, x.sums + r * ldg, ldg, words, scales, biases, groups,
                     width, y + size_t(m) * size_t(ldy), ldy);
    }
    if (m < rows) {
        const size_t r = size_t(rowBegin + m);
        tails[rows - m](x.values + r * ldx, ldx, x.scales + r * ldg, x.sums + r * ldg, ldg, words, scales, biases,
                        groups, width, y + size_t(m) * size_t(ldy), ldy);
    }
}

// ---- bf16 pairs of 4-bit rows (FourBitPairs.h) -------------------------------------------
// A group has only sixteen possible weights: they are computed once (scale · q + bias, then
// rounded to bf16) and looked up by nibble, cheaper than converting 64 nibbles.
void fourBitRowPairs(const QuantView& w, int row, int g0, int g1, uint32_t* out) {
    const __m512 levels = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i lowNibble = _mm512_set1_epi32(0x0f), highNibble = _mm512_set1_epi32(0x0f0000);
    const int groups = w.groupsPerRow;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(w.packed) + size_t(row) * size_t(w.wordsPerRow) * 4;
    const uint16_t* scales = static_cast<const uint16_t*>(w.scales) + size_t(row) * size_t(groups);
    const uint16_t* biases = static_cast<const uint16_t*>(w.biases) + size_t(row) * size_t(groups);
    for (int g = g0; g < g1; ++g, out += 32) {
        const __m512 s = _mm512_set1_ps(bf16Value(scales[g]));
        const __m512 b = _mm512_set1_ps(bf16Value(biases[g]));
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
void transpose16(const uint32_t* in, size_t ldIn, uint32_t* out, size_t ldOut) {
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

constexpr int kPairPanel = 32;  // columns of a panel built from rows of pairs

void bf16RowsPanel(const uint32_t* rows, size_t ld, int pairs, uint32_t* panel) {
    for (int p = 0; p < pairs; p += 16)
        for (int j0 = 0; j0 < kPairPanel; j0 += 16)
            transpose16(rows + size_t(j0) * ld + size_t(p), ld, panel + size_t(p) * kPairPanel + size_t(j0),
                        kPairPanel);
}

constexpr int kStepPairs = 128;  // 256 columns of 32 rows: 16 KiB of pairs, in L1

// Built by rows and then transposed in registers instead of scattered.
void fourBitPanelBf16(const QuantView& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel) {
    alignas(64) uint32_t byRow[kPairPanel][kStepPairs];
    for (int p0 = 0; p0 < depth / 2; p0 += kStepPairs) {
        const int pairs = smaller(kStepPairs, depth / 2 - p0);
        const int g0 = (colBegin + 2 * p0) / 64;
        for (int j = 0; j < kPairPanel; ++j) {
            if (j < rows)
                fourBitRowPairs(w, rowBegin + j, g0, g0 + pairs / 32, byRow[j]);
            else
                for (int p = 0; p < pairs; ++p) byRow[j][p] = 0u;
        }
        bf16RowsPanel(&byRow[0][0], kStepPairs, pairs, panel + size_t(p0) * kPairPanel);
    }
}

// ---- few-token 4-bit products (FewTokenKernel.h) ----------------------------------------
constexpr int kTokenBlock = 4;  // tokens multiplied with a block of rows at once: 16 accumulators

// Sums each of 16 vectors across its lanes: lane i of the result is the sum of a[i]. A tree of
// shuffles costs about three operations a vector instead of a full reduction each.
inline __m512 sumEach16(const __m512* a) {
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

// kFewTokenRowBlock unpacked rows against `Count` tokens. Each step of 32 columns loads four
// weight vectors and `Count` token vectors for 4 · Count products, so the loads stay well below
// one a product (a row against all tokens alone needs one load a product). The count is fixed
// at compile time so that every accumulator stays in a register.
template <int Count>
void rowsTimesTokens(const uint32_t* w, size_t pairs, const uint32_t* x, size_t pairsPerToken, int rows, float* y,
                     size_t ldy) {
    constexpr int R = kFewTokenRowBlock;
    __m512 acc[R * kTokenBlock];
#pragma GCC unroll 16
    for (int i = 0; i < R * kTokenBlock; ++i) acc[i] = _mm512_setzero_ps();
    for (size_t p = 0; p < pairs; p += 16) {
        __m512bh wv[R];
#pragma GCC unroll 4
        for (int j = 0; j < R; ++j) wv[j] = (__m512bh)_mm512_loadu_si512(w + size_t(j) * pairs + p);
#pragma GCC unroll 4
        for (int t = 0; t < Count; ++t) {
            const __m512bh xv = (__m512bh)_mm512_loadu_si512(x + size_t(t) * pairsPerToken + p);
#pragma GCC unroll 4
            for (int j = 0; j < R; ++j) acc[j * kTokenBlock + t] = _mm512_dpbf16_ps(acc[j * kTokenBlock + t], wv[j], xv);
        }
    }
    alignas(64) float sums[R * kTokenBlock];
    _mm512_store_ps(sums, sumEach16(acc));
    for (int t = 0; t < Count; ++t)
        for (int j = 0; j < rows; ++j) y[size_t(t) * ldy + size_t(j)] = sums[j * kTokenBlock + t];
}

using BlockKernel = void (*)(const uint32_t*, size_t, const uint32_t*, size_t, int, float*, size_t);

// Rows go in blocks of kFewTokenRowBlock: each block is unpacked once into bf16 pairs (a few
// KiB, in L1) and then multiplied with every token, kTokenBlock at a time.
void fewTokenBf16(const QuantView& w, const uint32_t* x, int tokens, uint32_t* unpacked, float* y, int ldy, int r0,
                  int r1) {
    constexpr int R = kFewTokenRowBlock;
    static constexpr BlockKernel byCount[kTokenBlock + 1] = {nullptr, rowsTimesTokens<1>, rowsTimesTokens<2>,
                                                             rowsTimesTokens<3>, rowsTimesTokens<4>};
    const int groups = w.groupsPerRow;
    const size_t rowBytes = size_t(w.wordsPerRow) * 4;
    const uint16_t* scales = static_cast<const uint16_t*>(w.scales);
    const uint16_t* biases = static_cast<const uint16_t*>(w.biases);
    const size_t pairs = size_t(w.cols) / 2;
    for (int rb = r0; rb < r1; rb += R) {
        const int rows = smaller(R, r1 - rb);
        for (int j = 0; j < R; ++j) {
            uint32_t* dst = unpacked + size_t(j) * pairs;
            if (j >= rows) {  // rows past the end multiply as zeros and are not stored
                for (size_t p = 0; p < pairs; ++p) dst[p] = 0u;
                continue;
            }
            fourBitRowPairs(w, rb + j, 0, groups, dst);
        }
        // The next block's packed rows come from memory (a model's weights exceed the cache):
        // ask for them now so that they arrive while this block multiplies.
        const int nextRows = smaller(R, r1 - rb - R);
        for (int j = 0; j < nextRows; ++j) {
            const char* next = reinterpret_cast<const char*>(w.packed) + size_t(rb + R + j) * rowBytes;
            for (size_t line = 0; line < rowBytes; line += 64) _mm_prefetch(next + line, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(scales + size_t(rb + R + j) * size_t(groups)), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(biases + size_t(rb + R + j) * size_t(groups)), _MM_HINT_T0);
        }
        for (int t0 = 0; t0 < tokens; t0 += kTokenBlock) {
            const int count = smaller(kTokenBlock, tokens - t0);
            byCount[count](unpacked, pairs, x + size_t(t0) * pairs, pairs, rows, y + size_t(t0) * size_t(ldy) + size_t(rb),
                           size_t(ldy));
        }
    }
}

}  // namespace

const KernelTable& avx512VnniTable() {
    const KernelTable& base = avx512Table();
    static const KernelTable table{.layout = InputLayout::int8Pairs,
                                   .panelWidth = kPanel,
                                   .quantizedGemv = quantizedGemv,
                                   .floatGemv = base.floatGemv,
                                   .dequantizeRow = base.dequantizeRow,
                                   .gemmPanel = base.gemmPanel,
                                   .axpy = base.axpy,
                                   .expShifted = base.expShifted,
                                   .geluTanh = base.geluTanh,
                                   .toBf16 = toBf16,
                                   .gemmPanelBf16 = gemmPanelBf16,
                                   .quantizedPanelBf16 = quantizedPanelBf16,
                                   .gemmPanelInt8 = gemmPanelInt8,
                                   .fourBitPanelF32 = base.fourBitPanelF32,
                                   .bf16PanelF32 = base.bf16PanelF32,
                                   .fourBitFewTokenRows = base.fourBitFewTokenRows,
                                   .deltaRuleStep = base.deltaRuleStep,
                                   .fourBitRowPairs = fourBitRowPairs,
                                   .bf16RowsPanel = bf16RowsPanel,
                                   .fourBitPanelBf16 = fourBitPanelBf16,
                                   .fewTokenBf16 = fewTokenBf16};
    return table;
}

}  // namespace qx::runtime::kernels

#endif
