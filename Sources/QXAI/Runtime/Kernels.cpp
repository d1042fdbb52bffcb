#include "QXAI/Runtime/Kernels.h"

#include "QXCore/CpuFeatures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if QX_X86
#include <immintrin.h>
#define QX_AVX512 QX_TARGET_AVX512
#define QX_AVX2 QX_TARGET_AVX2
#define QX_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,fma,f16c,avx2")))
#define QX_BF16 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,fma,avx2")))
#endif

namespace qx::runtime {

namespace {
// Entry i of a scale or bias table, which holds f32, f16 or bf16.
inline float tableEntry(const void* table, DType type, size_t i) {
    switch (type) {
        case DType::f32: return static_cast<const float*>(table)[i];
        case DType::f16: return halfToFloat(static_cast<const uint16_t*>(table)[i]);
        default: return bf16ToFloat(static_cast<const uint16_t*>(table)[i]);
    }
}
}  // namespace

float QuantizedMatrix::scale(int row, int group) const {
    return tableEntry(scales, scaleType, size_t(row) * size_t(groupsPerRow()) + size_t(group));
}

float QuantizedMatrix::bias(int row, int group) const {
    return tableEntry(biases, scaleType, size_t(row) * size_t(groupsPerRow()) + size_t(group));
}

namespace kernels {

namespace {

Isa detectIsa() {
    const cpu::Features& cpu = cpu::features();
    if (cpu.avx512) return cpu.avx512vnni ? Isa::avx512vnni : Isa::avx512;
    if (cpu.avx2) return Isa::avx2;
    return Isa::scalar;
}

std::atomic<Isa>& currentIsa() {
    static std::atomic<Isa> isa{detectIsa()};
    return isa;
}

bool fastFourBit(const QuantizedMatrix& w) {
    return w.bits == 4 && w.groupSize == 64 && w.cols % 64 == 0;
}
bool fastEightBit(const QuantizedMatrix& w) {
    return w.bits == 8 && w.groupSize == 64 && w.cols % 64 == 0;
}

// Any bit width: value c of a row starts at bit c*bits of the row's word stream.
inline uint32_t unpackValue(const uint32_t* row, int c, int bits) {
    const size_t bit = size_t(c) * size_t(bits);
    const size_t word = bit / 32;
    const unsigned shift = unsigned(bit % 32);
    uint64_t v = row[word] >> shift;
    if (shift + unsigned(bits) > 32) v |= uint64_t(row[word + 1]) << (32 - shift);
    return uint32_t(v) & ((1u << bits) - 1u);
}

// ---- scalar ---------------------------------------------------------------------------

void quantizedGemvScalar(const QuantizedMatrix& w, const PreparedInput& in, float* y, int r0, int r1) {
    const int groups = w.groupsPerRow();
    for (int r = r0; r < r1; ++r) {
        const uint32_t* row = w.packed + size_t(r) * size_t(w.wordsPerRow());
        float total = 0.0f;
        for (int g = 0; g < groups; ++g) {
            float acc = 0.0f;
            for (int c = g * w.groupSize; c < (g + 1) * w.groupSize; ++c)
                acc += float(unpackValue(row, c, w.bits)) * in.x[c];
            total += w.scale(r, g) * acc + w.bias(r, g) * in.groupSums[size_t(g)];
        }
        y[r] = total;
    }
}

void floatGemvScalar(const FloatMatrix& w, const float* x, float* y, int r0, int r1) {
    std::vector<float> row(static_cast<size_t>(w.cols));
    for (int r = r0; r < r1; ++r) {
        floatRow(w, r, 0, w.cols, row.data());
        float acc = 0.0f;
        for (int c = 0; c < w.cols; ++c) acc += row[size_t(c)] * x[c];
        y[r] = acc;
    }
}

constexpr int kScalarPanel = 16;

void gemmPanelScalar(const float* x, int ldx, int rows, const float* panel, int depth, int width, float* y, int ldy) {
    for (int m = 0; m < rows; ++m) {
        float acc[kScalarPanel] = {};
        const float* xr = x + size_t(m) * size_t(ldx);
        for (int k = 0; k < depth; ++k) {
            const float a = xr[k];
            const float* p = panel + size_t(k) * kScalarPanel;
            for (int j = 0; j < kScalarPanel; ++j) acc[j] += a * p[j];
        }
        float* yr = y + size_t(m) * size_t(ldy);
        for (int j = 0; j < width; ++j) yr[j] += acc[j];
    }
}

#if QX_X86
// ---- AVX2 -----------------------------------------------------------------------------

QX_AVX2 inline float hsum256(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// One 64-value group of 4-bit weights against x reordered as [nibble i][word k].
QX_AVX2 inline __m256 group4Avx2(const uint32_t* words, const float* ordered) {
    const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
    const __m256i mask = _mm256_set1_epi32(0xf);
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    for (int i = 0; i < 8; i += 2) {
        const __m256 q0 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(packed, 4 * i), mask));
        const __m256 q1 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(packed, 4 * i + 4), mask));
        a0 = _mm256_fmadd_ps(q0, _mm256_loadu_ps(ordered + 8 * i), a0);
        a1 = _mm256_fmadd_ps(q1, _mm256_loadu_ps(ordered + 8 * i + 8), a1);
    }
    return _mm256_add_ps(a0, a1);
}

QX_AVX2 void quantized4GemvAvx2(const QuantizedMatrix& w, const PreparedInput& in, float* y, int r0, int r1) {
    const int groups = w.groupsPerRow();
    const int words = w.wordsPerRow();
    for (int r = r0; r < r1; ++r) {
        const uint32_t* row = w.packed + size_t(r) * size_t(words);
        __m256 acc = _mm256_setzero_ps();
        float biasTerm = 0.0f;
        for (int g = 0; g < groups; ++g) {
            const __m256 s = group4Avx2(row + 8 * g, in.ordered.data() + 64 * g);
            acc = _mm256_fmadd_ps(s, _mm256_set1_ps(w.scale(r, g)), acc);
            biasTerm += w.bias(r, g) * in.groupSums[size_t(g)];
        }
        y[r] = hsum256(acc) + biasTerm;
    }
}

QX_AVX2 void quantized8GemvAvx2(const QuantizedMatrix& w, const PreparedInput& in, float* y, int r0, int r1) {
    const int groups = w.groupsPerRow();
    const int words = w.wordsPerRow();
    for (int r = r0; r < r1; ++r) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(w.packed + size_t(r) * size_t(words));
        __m256 acc = _mm256_setzero_ps();
        float biasTerm = 0.0f;
        for (int g = 0; g < groups; ++g) {
            __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
            for (int c = 0; c < 64; c += 16) {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 64 * g + c));
                const __m256 q0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b));
                const __m256 q1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(b, 8)));
                s0 = _mm256_fmadd_ps(q0, _mm256_loadu_ps(in.x + 64 * g + c), s0);
                s1 = _mm256_fmadd_ps(q1, _mm256_loadu_ps(in.x + 64 * g + c + 8), s1);
            }
            acc = _mm256_fmadd_ps(_mm256_add_ps(s0, s1), _mm256_set1_ps(w.scale(r, g)), acc);
            biasTerm += w.bias(r, g) * in.groupSums[size_t(g)];
        }
        y[r] = hsum256(acc) + biasTerm;
    }
}

QX_AVX2 inline __m256 load8Avx2(const void* data, DType type, size_t i) {
    switch (type) {
        case DType::bf16: {
            const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(data) + i));
            return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
        }
        case DType::f16:
            return _mm256_cvtph_ps(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(data) + i)));
        default: return _mm256_loadu_ps(static_cast<const float*>(data) + i);
    }
}

QX_AVX2 void floatGemvAvx2(const FloatMatrix& w, const float* x, float* y, int r0, int r1) {
    const int vecEnd = w.cols & ~7;
    for (int r = r0; r < r1; ++r) {
        const size_t base = size_t(r) * size_t(w.cols);
        __m256 acc = _mm256_setzero_ps();
        for (int c = 0; c < vecEnd; c += 8)
            acc = _mm256_fmadd_ps(load8Avx2(w.data, w.type, base + size_t(c)), _mm256_loadu_ps(x + c), acc);
        float total = hsum256(acc);
        if (vecEnd < w.cols) {
            float tail[8];
            floatRow(w, r, vecEnd, w.cols - vecEnd, tail);
            for (int c = vecEnd; c < w.cols; ++c) total += tail[c - vecEnd] * x[c];
        }
        y[r] = total;
    }
}

constexpr int kAvx2Panel = 16;

template <int MR>
QX_AVX2 void microAvx2(const float* x, int ldx, const float* panel, int depth, int width, float* y, int ldy) {
    __m256 c0[MR], c1[MR];
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) c0[m] = c1[m] = _mm256_setzero_ps();
    for (int k = 0; k < depth; ++k) {
        const __m256 b0 = _mm256_loadu_ps(panel + size_t(k) * kAvx2Panel);
        const __m256 b1 = _mm256_loadu_ps(panel + size_t(k) * kAvx2Panel + 8);
#pragma GCC unroll 16
        for (int m = 0; m < MR; ++m) {
            const __m256 a = _mm256_broadcast_ss(x + size_t(m) * size_t(ldx) + k);
            c0[m] = _mm256_fmadd_ps(a, b0, c0[m]);
            c1[m] = _mm256_fmadd_ps(a, b1, c1[m]);
        }
    }
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) {
        float* yr = y + size_t(m) * size_t(ldy);
        if (width == kAvx2Panel) {
            _mm256_storeu_ps(yr, _mm256_add_ps(_mm256_loadu_ps(yr), c0[m]));
            _mm256_storeu_ps(yr + 8, _mm256_add_ps(_mm256_loadu_ps(yr + 8), c1[m]));
        } else {
            alignas(32) float tmp[kAvx2Panel];
            _mm256_store_ps(tmp, c0[m]);
            _mm256_store_ps(tmp + 8, c1[m]);
            for (int j = 0; j < width; ++j) yr[j] += tmp[j];
        }
    }
}

using MicroFn = void (*)(const float*, int, const float*, int, int, float*, int);

QX_AVX2 void gemmPanelAvx2(const float* x, int ldx, int rows, const float* panel, int depth, int width, float* y,
                           int ldy) {
    static constexpr MicroFn tails[6] = {nullptr, microAvx2<1>, microAvx2<2>, microAvx2<3>, microAvx2<4>, microAvx2<5>};
    int m = 0;
    for (; m + 6 <= rows; m += 6)
        microAvx2<6>(x + size_t(m) * size_t(ldx), ldx, panel, depth, width, y + size_t(m) * size_t(ldy), ldy);
    if (m < rows)
        tails[rows - m](x + size_t(m) * size_t(ldx), ldx, panel, depth, width, y + size_t(m) * size_t(ldy), ldy);
}

QX_AVX2 void axpyAvx2(float a, const float* x, float* y, int n) {
    const __m256 av = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(av, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * x[i];
}

// ---- AVX-512 --------------------------------------------------------------------------

// Two 64-value groups of 4-bit weights (16 words) against x reordered as
// [nibble i][group half h][word k]; lanes 0-7 hold the first group, 8-15 the second.
QX_AVX512 inline __m512 groupPair4(const uint32_t* words, const float* ordered) {
    const __m512i packed = _mm512_loadu_si512(words);
    const __m512i mask = _mm512_set1_epi32(0xf);
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
    for (int i = 0; i < 8; i += 2) {
        const __m512 q0 = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(packed, unsigned(4 * i)), mask));
        const __m512 q1 = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(packed, unsigned(4 * i + 4)), mask));
        a0 = _mm512_fmadd_ps(q0, _mm512_loadu_ps(ordered + 16 * i), a0);
        a1 = _mm512_fmadd_ps(q1, _mm512_loadu_ps(ordered + 16 * i + 16), a1);
    }
    return _mm512_add_ps(a0, a1);
}

QX_AVX512 inline __m512 pairScales(float s0, float s1) {
    return _mm512_insertf32x8(_mm512_set1_ps(s0), _mm256_set1_ps(s1), 1);
}

// Four rows at a time share each load of the reordered input.
QX_AVX512 void quantized4GemvAvx512(const QuantizedMatrix& w, const PreparedInput& in, float* y, int r0, int r1) {
    const int groups = w.groupsPerRow();
    const int pairs = groups / 2;
    const int words = w.wordsPerRow();
    const float* ordered = in.ordered.data();
    int r = r0;
    for (; r + 4 <= r1; r += 4) {
        const uint32_t* rows[4];
        __m512 acc[4];
        float biasTerm[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4; ++j) {
            rows[j] = w.packed + size_t(r + j) * size_t(words);
            acc[j] = _mm512_setzero_ps();
        }
        for (int p = 0; p < pairs; ++p) {
            for (int j = 0; j < 4; ++j) {
                const __m512 s = groupPair4(rows[j] + 16 * p, ordered + 128 * p);
                acc[j] = _mm512_fmadd_ps(s, pairScales(w.scale(r + j, 2 * p), w.scale(r + j, 2 * p + 1)), acc[j]);
            }
        }
        for (int j = 0; j < 4; ++j) {
            float total = _mm512_reduce_add_ps(acc[j]);
            if (groups % 2) {
                const int g = groups - 1;
                __m256 s = group4Avx2(rows[j] + 8 * g, ordered + 64 * g);
                total += hsum256(s) * w.scale(r + j, g);
            }
            for (int g = 0; g < groups; ++g) biasTerm[j] += w.bias(r + j, g) * in.groupSums[size_t(g)];
            y[r + j] = total + biasTerm[j];
        }
    }
    for (; r < r1; ++r) {
        const uint32_t* row = w.packed + size_t(r) * size_t(words);
        __m512 acc = _mm512_setzero_ps();
        for (int p = 0; p < pairs; ++p)
            acc = _mm512_fmadd_ps(groupPair4(row + 16 * p, ordered + 128 * p),
                                  pairScales(w.scale(r, 2 * p), w.scale(r, 2 * p + 1)), acc);
        float total = _mm512_reduce_add_ps(acc);
        if (groups % 2) {
            const int g = groups - 1;
            total += hsum256(group4Avx2(row + 8 * g, ordered + 64 * g)) * w.scale(r, g);
        }
        for (int g = 0; g < groups; ++g) total += w.bias(r, g) * in.groupSums[size_t(g)];
        y[r] = total;
    }
}

QX_AVX512 void quantized8GemvAvx512(const QuantizedMatrix& w, const PreparedInput& in, float* y, int r0, int r1) {
    const int groups = w.groupsPerRow();
    const int words = w.wordsPerRow();
    for (int r = r0; r < r1; ++r) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(w.packed + size_t(r) * size_t(words));
        __m512 acc = _mm512_setzero_ps();
        float biasTerm = 0.0f;
        for (int g = 0; g < groups; ++g) {
            __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
            for (int c = 0; c < 64; c += 32) {
                const __m512 q0 = _mm512_cvtepi32_ps(
                    _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 64 * g + c))));
                const __m512 q1 = _mm512_cvtepi32_ps(
                    _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 64 * g + c + 16))));
                s0 = _mm512_fmadd_ps(q0, _mm512_loadu_ps(in.x + 64 * g + c), s0);
                s1 = _mm512_fmadd_ps(q1, _mm512_loadu_ps(in.x + 64 * g + c + 16), s1);
            }
            acc = _mm512_fmadd_ps(_mm512_add_ps(s0, s1), _mm512_set1_ps(w.scale(r, g)), acc);
            biasTerm += w.bias(r, g) * in.groupSums[size_t(g)];
        }
        y[r] = _mm512_reduce_add_ps(acc) + biasTerm;
    }
}

QX_AVX512 inline __m512 load16Avx512(const void* data, DType type, size_t i) {
    switch (type) {
        case DType::bf16: {
            const __m256i h =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint16_t*>(data) + i));
            return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
        }
        case DType::f16:
            return _mm512_cvtph_ps(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint16_t*>(data) + i)));
        default: return _mm512_loadu_ps(static_cast<const float*>(data) + i);
    }
}

QX_AVX512 void floatGemvAvx512(const FloatMatrix& w, const float* x, float* y, int r0, int r1) {
    const int vecEnd = w.cols & ~15;
    for (int r = r0; r < r1; ++r) {
        const size_t base = size_t(r) * size_t(w.cols);
        __m512 acc = _mm512_setzero_ps();
        for (int c = 0; c < vecEnd; c += 16)
            acc = _mm512_fmadd_ps(load16Avx512(w.data, w.type, base + size_t(c)), _mm512_loadu_ps(x + c), acc);
        float total = _mm512_reduce_add_ps(acc);
        if (vecEnd < w.cols) {
            float tail[16];
            floatRow(w, r, vecEnd, w.cols - vecEnd, tail);
            for (int c = vecEnd; c < w.cols; ++c) total += tail[c - vecEnd] * x[c];
        }
        y[r] = total;
    }
}

constexpr int kAvx512Panel = 32;

// The lanes of 16 columns that lie inside a tile `width` columns wide from the first of them.
inline __mmask16 columnMask(int width) {
    return width >= 16 ? __mmask16(0xffff) : width <= 0 ? __mmask16(0) : __mmask16((1u << width) - 1u);
}

template <int MR>
QX_AVX512 void microAvx512(const float* x, int ldx, const float* panel, int depth, int width, float* y, int ldy) {
    __m512 c0[MR], c1[MR];
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) c0[m] = c1[m] = _mm512_setzero_ps();
    for (int k = 0; k < depth; ++k) {
        const __m512 b0 = _mm512_loadu_ps(panel + size_t(k) * kAvx512Panel);
        const __m512 b1 = _mm512_loadu_ps(panel + size_t(k) * kAvx512Panel + 16);
#pragma GCC unroll 16
        for (int m = 0; m < MR; ++m) {
            const __m512 a = _mm512_set1_ps(x[size_t(m) * size_t(ldx) + size_t(k)]);
            c0[m] = _mm512_fmadd_ps(a, b0, c0[m]);
            c1[m] = _mm512_fmadd_ps(a, b1, c1[m]);
        }
    }
    const __mmask16 m0 = columnMask(width), m1 = columnMask(width - 16);
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) {
        float* yr = y + size_t(m) * size_t(ldy);
        _mm512_mask_storeu_ps(yr, m0, _mm512_add_ps(_mm512_maskz_loadu_ps(m0, yr), c0[m]));
        _mm512_mask_storeu_ps(yr + 16, m1, _mm512_add_ps(_mm512_maskz_loadu_ps(m1, yr + 16), c1[m]));
    }
}

QX_AVX512 void gemmPanelAvx512(const float* x, int ldx, int rows, const float* panel, int depth, int width, float* y,
                               int ldy) {
    static constexpr MicroFn tails[12] = {nullptr,        microAvx512<1>, microAvx512<2>,  microAvx512<3>,
                                          microAvx512<4>, microAvx512<5>, microAvx512<6>,  microAvx512<7>,
                                          microAvx512<8>, microAvx512<9>, microAvx512<10>, microAvx512<11>};
    int m = 0;
    for (; m + 12 <= rows; m += 12)
        microAvx512<12>(x + size_t(m) * size_t(ldx), ldx, panel, depth, width, y + size_t(m) * size_t(ldy), ldy);
    if (m < rows)
        tails[rows - m](x + size_t(m) * size_t(ldx), ldx, panel, depth, width, y + size_t(m) * size_t(ldy), ldy);
}

QX_AVX512 void axpyAvx512(float a, const float* x, float* y, int n) {
    const __m512 av = _mm512_set1_ps(a);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(y + i, _mm512_fmadd_ps(av, _mm512_loadu_ps(x + i), _mm512_loadu_ps(y + i)));
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1u);
        _mm512_mask_storeu_ps(y + i, m,
                              _mm512_fmadd_ps(av, _mm512_maskz_loadu_ps(m, x + i), _mm512_maskz_loadu_ps(m, y + i)));
    }
}

// 4-bit weights × int8 activations. A row's 128-column block is 64 bytes: byte j holds
// columns 2j (low nibble) and 2j+1 (high nibble); the activations are laid out the same way
// (64 even columns, then 64 odd), so vpdpbusd lane l sums columns 8l..8l+7 — lanes 0-7 the
// block's first group, lanes 8-15 its second.
QX_VNNI void quantized4GemvVnni(const QuantizedMatrix& w, const PreparedInput& in, float* y, int r0, int r1) {
    const int groups = w.groupsPerRow();
    const int pairedGroups = groups & ~1;
    const size_t rowBytes = size_t(w.wordsPerRow()) * 4;
    const int8_t* xo = in.ordered8.data();
    const float* xs = in.groupScales.data();
    const float* sums = in.groupSums.data();
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    __m512i pick[8];
    for (int k = 0; k < 8; ++k) pick[k] = _mm512_inserti32x8(_mm512_set1_epi32(2 * k), _mm256_set1_epi32(2 * k + 1), 1);
    for (int r = r0; r < r1; ++r) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(w.packed) + size_t(r) * rowBytes;
        const uint16_t* sc = static_cast<const uint16_t*>(w.scales) + size_t(r) * size_t(groups);
        const uint16_t* bi = static_cast<const uint16_t*>(w.biases) + size_t(r) * size_t(groups);
        __m512 acc = _mm512_setzero_ps(), biasAcc = _mm512_setzero_ps();
        for (int g0 = 0; g0 < pairedGroups; g0 += 16) {
            const int n = std::min(16, pairedGroups - g0);
            const __mmask16 m = __mmask16((1u << n) - 1u);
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
            const uint32_t* words = w.packed + size_t(r) * size_t(w.wordsPerRow()) + size_t(8 * g);
            for (int i = 0; i < 64; ++i) q += float((words[i / 8] >> (4 * (i % 8))) & 0xfu) * in.x[64 * g + i];
            total += w.scale(r, g) * q + w.bias(r, g) * sums[g];
        }
        y[r] = total;
    }
}

template <int MR>
QX_BF16 void microBf16(const uint32_t* x, int ldx, const uint32_t* panel, int pairs, int width, float* y, int ldy) {
    __m512 c0[MR], c1[MR];
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) c0[m] = c1[m] = _mm512_setzero_ps();
    for (int k = 0; k < pairs; ++k) {
        const __m512bh b0 = (__m512bh)_mm512_loadu_si512(panel + size_t(k) * kAvx512Panel);
        const __m512bh b1 = (__m512bh)_mm512_loadu_si512(panel + size_t(k) * kAvx512Panel + 16);
#pragma GCC unroll 16
        for (int m = 0; m < MR; ++m) {
            const __m512bh a = (__m512bh)_mm512_set1_epi32(int(x[size_t(m) * size_t(ldx) + size_t(k)]));
            c0[m] = _mm512_dpbf16_ps(c0[m], a, b0);
            c1[m] = _mm512_dpbf16_ps(c1[m], a, b1);
        }
    }
    const __mmask16 m0 = columnMask(width), m1 = columnMask(width - 16);
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) {
        float* yr = y + size_t(m) * size_t(ldy);
        _mm512_mask_storeu_ps(yr, m0, _mm512_add_ps(_mm512_maskz_loadu_ps(m0, yr), c0[m]));
        _mm512_mask_storeu_ps(yr + 16, m1, _mm512_add_ps(_mm512_maskz_loadu_ps(m1, yr + 16), c1[m]));
    }
}

QX_BF16 void toBf16Avx512(const float* x, int n, uint16_t* out) {
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), (__m256i)_mm512_cvtneps_pbh(_mm512_loadu_ps(x + i)));
    for (; i < n; ++i) out[i] = floatToBf16(x[i]);
}

// 4-bit rows straight into a bf16 pair panel. Byte i of a group's 32 bytes already holds the
// pair (column 2i low nibble, 2i+1 high nibble), so each group gives 32 pairs without any
// float round trip through memory. Multiply then add, never fused, so every value matches
// dequantizeRow followed by toBf16 bit for bit.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,avx2"))) void quantized4PanelBf16(
    const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel, int width) {
    const size_t rowBytes = size_t(w.wordsPerRow()) * 4;
    const int groups = w.groupsPerRow();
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
            const __m512 s = _mm512_set1_ps(bf16ToFloat(sc[g]));
            const __m512 b = _mm512_set1_ps(bf16ToFloat(bi[g]));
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

QX_BF16 void gemmPanelBf16Avx512(const uint32_t* x, int ldx, int rows, const uint32_t* panel, int pairs, int width,
                                 float* y, int ldy) {
    static constexpr MicroBf16Fn tails[12] = {nullptr,      microBf16<1>, microBf16<2>,  microBf16<3>,
                                              microBf16<4>, microBf16<5>, microBf16<6>,  microBf16<7>,
                                              microBf16<8>, microBf16<9>, microBf16<10>, microBf16<11>};
    int m = 0;
    for (; m + 12 <= rows; m += 12)
        microBf16<12>(x + size_t(m) * size_t(ldx), ldx, panel, pairs, width, y + size_t(m) * size_t(ldy), ldy);
    if (m < rows)
        tails[rows - m](x + size_t(m) * size_t(ldx), ldx, panel, pairs, width, y + size_t(m) * size_t(ldy), ldy);
}

// ---- int8 prefill (AVX-512 VNNI) -------------------------------------------------------

// MR token rows × 32 columns over every group: per packed word, its even-column nibbles
// pair with the row's even-column int8 and its odd ones with the odd.
template <int MR>
QX_VNNI void microInt8(const int32_t* x, size_t ldx, const float* xs, const float* xsum, size_t ldg,
                       const uint32_t* words, const float* scales, const float* biases, int groups, int width, float* y,
                       int ldy) {
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    __m512 f0[MR], f1[MR];
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m) f0[m] = f1[m] = _mm512_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        __m512i a0[MR], a1[MR];
#pragma GCC unroll 8
        for (int m = 0; m < MR; ++m) a0[m] = a1[m] = _mm512_setzero_si512();
        const uint32_t* wg = words + size_t(g) * 8 * kInt8PanelWidth;
        const int32_t* xg = x + size_t(g) * 16;
#pragma GCC unroll 2
        for (int w = 0; w < 8; ++w) {
            const __m512i w0 = _mm512_loadu_si512(wg + w * kInt8PanelWidth);
            const __m512i w1 = _mm512_loadu_si512(wg + w * kInt8PanelWidth + 16);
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
        const __m512 s0 = _mm512_loadu_ps(scales + size_t(g) * kInt8PanelWidth);
        const __m512 s1 = _mm512_loadu_ps(scales + size_t(g) * kInt8PanelWidth + 16);
        const __m512 b0 = _mm512_loadu_ps(biases + size_t(g) * kInt8PanelWidth);
        const __m512 b1 = _mm512_loadu_ps(biases + size_t(g) * kInt8PanelWidth + 16);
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
    const __mmask16 m0 = columnMask(width), m1 = columnMask(width - 16);
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m) {
        _mm512_mask_storeu_ps(y + size_t(m) * size_t(ldy), m0, f0[m]);
        _mm512_mask_storeu_ps(y + size_t(m) * size_t(ldy) + 16, m1, f1[m]);
    }
}

using MicroInt8Fn = void (*)(const int32_t*, size_t, const float*, const float*, size_t, const uint32_t*, const float*,
                             const float*, int, int, float*, int);

QX_VNNI void gemmPanelInt8Vnni(const Int8Rows& x, int rowBegin, int rows, const uint32_t* words, const float* scales,
                               const float* biases, int width, float* y, int ldy) {
    static constexpr MicroInt8Fn tails[6] = {nullptr,      microInt8<1>, microInt8<2>,
                                             microInt8<3>, microInt8<4>, microInt8<5>};
    const int groups = x.cols / 64;
    const size_t ldx = size_t(x.cols) / 4, ldg = size_t(groups);
    int m = 0;
    for (; m + 6 <= rows; m += 6) {
        const size_t r = size_t(rowBegin + m);
        microInt8<6>(x.values.data() + r * ldx, ldx, x.scales.data() + r * ldg, x.sums.data() + r * ldg, ldg, words,
                     scales, biases, groups, width, y + size_t(m) * size_t(ldy), ldy);
    }
    if (m < rows) {
        const size_t r = size_t(rowBegin + m);
        tails[rows - m](x.values.data() + r * ldx, ldx, x.scales.data() + r * ldg, x.sums.data() + r * ldg, ldg, words,
                        scales, biases, groups, width, y + size_t(m) * size_t(ldy), ldy);
    }
}
#endif  // QX_X86

}  // namespace

Isa bestIsa() {
    static const Isa best = detectIsa();
    return best;
}

Isa activeIsa() {
    return currentIsa().load(std::memory_order_relaxed);
}

void forceIsa(Isa isa) {
    currentIsa().store(std::min(isa, bestIsa()));
}

const char* isaName(Isa isa) {
    switch (isa) {
        case Isa::avx512vnni: return "AVX-512 VNNI";
        case Isa::avx512: return "AVX-512";
        case Isa::avx2: return "AVX2";
        default: return "scalar";
    }
}

void prepareInput(const QuantizedMatrix& w, const float* x, PreparedInput& out) {
    out.x = x;
    const int groups = w.groupsPerRow();
    const size_t padded = (size_t(groups) + 15) / 16 * 16;
    out.groupSums.assign(padded, 0.0f);
    for (int g = 0; g < groups; ++g) {
        float s = 0.0f;
        for (int c = g * w.groupSize; c < (g + 1) * w.groupSize; ++c) s += x[c];
        out.groupSums[size_t(g)] = s;
    }
    const Isa isa = activeIsa();
    if (!fastFourBit(w) || isa == Isa::scalar) return;
    if (isa == Isa::avx512vnni && w.scaleType == DType::bf16) {
        // Round each group to int8 against its largest magnitude.
        out.groupScales.assign(padded, 0.0f);
        out.ordered8.assign((size_t(w.cols) + 127) / 128 * 128, 0);  // whole blocks, even for a lone last group
        for (int g = 0; g < groups; ++g) {
            const float* xg = x + 64 * g;
            float amax = 0.0f;
            for (int i = 0; i < 64; ++i) amax = std::max(amax, std::fabs(xg[i]));
            const float scale = amax / 127.0f;
            const float inv = scale > 0.0f ? 1.0f / scale : 0.0f;
            out.groupScales[size_t(g)] = scale;
            const int block = g / 2, half = g % 2;
            int8_t* o = out.ordered8.data() + 128 * block;
            for (int i = 0; i < 64; ++i) {
                const int column = 64 * half + i;  // within the block
                const int8_t q = int8_t(std::lrint(xg[i] * inv));
                o[(column % 2) * 64 + column / 2] = q;
            }
        }
        out.ordered.clear();
        return;
    }
    // Lane k of the i-th shift of a group's 8 words holds column 8k+i.
    out.ordered.resize(size_t(w.cols));
    float* o = out.ordered.data();
    const bool paired = isa >= Isa::avx512;
    for (int g = 0; g < groups; ++g) {
        const float* xg = x + 64 * g;
        if (paired && (g / 2) * 2 + 1 < groups) {
            const int p = g / 2, h = g % 2;
            for (int i = 0; i < 8; ++i)
                for (int k = 0; k < 8; ++k) o[128 * p + 16 * i + 8 * h + k] = xg[8 * k + i];
        } else {
            for (int i = 0; i < 8; ++i)
                for (int k = 0; k < 8; ++k) o[64 * g + 8 * i + k] = xg[8 * k + i];
        }
    }
}

void quantizedGemv(const QuantizedMatrix& w, const PreparedInput& in, float* y, int r0, int r1) {
#if QX_X86
    const Isa isa = activeIsa();
    if (isa == Isa::avx512vnni && fastFourBit(w) && w.scaleType == DType::bf16 && !in.ordered8.empty())
        return quantized4GemvVnni(w, in, y, r0, r1);
    if (isa >= Isa::avx512) {
        if (fastFourBit(w) && !in.ordered.empty()) return quantized4GemvAvx512(w, in, y, r0, r1);
        if (fastEightBit(w)) return quantized8GemvAvx512(w, in, y, r0, r1);
    } else if (isa == Isa::avx2) {
        if (fastFourBit(w) && !in.ordered.empty()) return quantized4GemvAvx2(w, in, y, r0, r1);
        if (fastEightBit(w)) return quantized8GemvAvx2(w, in, y, r0, r1);
    }
#endif
    quantizedGemvScalar(w, in, y, r0, r1);
}

void floatGemv(const FloatMatrix& w, const float* x, float* y, int r0, int r1) {
#if QX_X86
    const Isa isa = activeIsa();
    if (isa >= Isa::avx512) return floatGemvAvx512(w, x, y, r0, r1);
    if (isa == Isa::avx2) return floatGemvAvx2(w, x, y, r0, r1);
#endif
    floatGemvScalar(w, x, y, r0, r1);
}

void dequantizeRow(const QuantizedMatrix& w, int row, int colBegin, int count, float* out) {
    const uint32_t* packed = w.packed + size_t(row) * size_t(w.wordsPerRow());
    int c = colBegin;
    const int end = colBegin + count;
    while (c < end) {
        const int g = c / w.groupSize;
        const int groupEnd = std::min(end, (g + 1) * w.groupSize);
        const float s = w.scale(row, g), b = w.bias(row, g);
        if (w.bits == 4 && c % 8 == 0) {
            for (; c + 8 <= groupEnd; c += 8) {
                const uint32_t word = packed[c / 8];
                for (int i = 0; i < 8; ++i) out[c - colBegin + i] = s * float((word >> (4 * i)) & 0xfu) + b;
            }
        } else if (w.bits == 8 && c % 4 == 0) {
            for (; c + 4 <= groupEnd; c += 4) {
                const uint32_t word = packed[c / 4];
                for (int i = 0; i < 4; ++i) out[c - colBegin + i] = s * float((word >> (8 * i)) & 0xffu) + b;
            }
        }
        for (; c < groupEnd; ++c) out[c - colBegin] = s * float(unpackValue(packed, c, w.bits)) + b;
    }
}

void floatRow(const FloatMatrix& w, int row, int colBegin, int count, float* out) {
    TensorView view;
    view.dtype = w.type;
    view.data = static_cast<const uint8_t*>(w.data);
    convertToFloat(view, size_t(row) * size_t(w.cols) + size_t(colBegin), size_t(count), out);
}

int panelWidth() {
    switch (activeIsa()) {
        case Isa::avx512vnni:
        case Isa::avx512: return 32;
        case Isa::avx2: return 16;
        default: return kScalarPanel;
    }
}

void gemmPanel(const float* x, int ldx, int rows, const float* panel, int depth, int width, float* y, int ldy) {
#if QX_X86
    const Isa isa = activeIsa();
    if (isa >= Isa::avx512) return gemmPanelAvx512(x, ldx, rows, panel, depth, width, y, ldy);
    if (isa == Isa::avx2) return gemmPanelAvx2(x, ldx, rows, panel, depth, width, y, ldy);
#endif
    gemmPanelScalar(x, ldx, rows, panel, depth, width, y, ldy);
}

bool bf16Prefill() {
#if QX_X86
    return cpu::features().avx512bf16 && activeIsa() == Isa::avx512vnni;
#else
    return false;
#endif
}

void toBf16(const float* x, int n, uint16_t* out) {
#if QX_X86
    if (bf16Prefill()) return toBf16Avx512(x, n, out);
#endif
    for (int i = 0; i < n; ++i) out[i] = floatToBf16(x[i]);
}

void gemmPanelBf16(const uint32_t* x, int ldx, int rows, const uint32_t* panel, int pairs, int width, float* y,
                   int ldy) {
#if QX_X86
    if (bf16Prefill()) return gemmPanelBf16Avx512(x, ldx, rows, panel, pairs, width, y, ldy);
#endif
    // Portable fallback (never chosen by Linear, kept so the call is always valid).
    for (int m = 0; m < rows; ++m)
        for (int j = 0; j < width; ++j) {
            float acc = 0.0f;
            for (int k = 0; k < pairs; ++k) {
                const uint32_t a = x[size_t(m) * size_t(ldx) + size_t(k)],
                               b = panel[size_t(k) * size_t(panelWidth()) + size_t(j)];
                acc += bf16ToFloat(uint16_t(a)) * bf16ToFloat(uint16_t(b)) +
                       bf16ToFloat(uint16_t(a >> 16)) * bf16ToFloat(uint16_t(b >> 16));
            }
            y[size_t(m) * size_t(ldy) + size_t(j)] += acc;
        }
}

bool quantizedPanelBf16(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel,
                        int width) {
#if QX_X86
    if (bf16Prefill() && w.bits == 4 && w.groupSize == 64 && w.scaleType == DType::bf16 && colBegin % 64 == 0 &&
        depth % 64 == 0 && rows <= width) {
        quantized4PanelBf16(w, rowBegin, rows, colBegin, depth, panel, width);
        return true;
    }
#endif
    (void)w, (void)rowBegin, (void)rows, (void)colBegin, (void)depth, (void)panel, (void)width;
    return false;
}

void Int8Rows::resize(int rowCount, int colCount) {
    rows = rowCount;
    cols = colCount;
    values.resize(size_t(rowCount) * size_t(colCount / 4));
    scales.resize(size_t(rowCount) * size_t(colCount / 64));
    sums.resize(scales.size());
}

void Int8Rows::prepare(const float* x, int rowBegin, int rowEnd) {
    const int colCount = cols;
    const int groups = colCount / 64;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const float* xr = x + size_t(r) * size_t(colCount);
        int32_t* out = values.data() + size_t(r) * size_t(colCount / 4);
        for (int g = 0; g < groups; ++g) {
            const float* xg = xr + 64 * g;
            float amax = 0.0f, sum = 0.0f;
            for (int i = 0; i < 64; ++i) {
                amax = std::max(amax, std::fabs(xg[i]));
                sum += xg[i];
            }
            const float scale = amax / 127.0f;
            const float inv = scale > 0.0f ? 1.0f / scale : 0.0f;
            scales[size_t(r) * size_t(groups) + size_t(g)] = scale;
            sums[size_t(r) * size_t(groups) + size_t(g)] = sum;
            for (int w = 0; w < 8; ++w) {
                uint32_t even = 0, odd = 0;
                // Round half away from zero: |x · inv| ≤ 127, and no library call per value.
                auto round8 = [inv](float v) {
                    const float s = v * inv;
                    return uint32_t(uint8_t(int8_t(int(s + (s >= 0.0f ? 0.5f : -0.5f)))));
                };
                for (int i = 0; i < 4; ++i) {
                    even |= round8(xg[8 * w + 2 * i]) << (8 * i);
                    odd |= round8(xg[8 * w + 2 * i + 1]) << (8 * i);
                }
                out[16 * g + 2 * w] = int32_t(even);
                out[16 * g + 2 * w + 1] = int32_t(odd);
            }
        }
    }
}

void quantizedPanelInt8(const QuantizedMatrix& w, int rowBegin, int rows, uint32_t* words, float* scales,
                        float* biases) {
    const int wordsPerRow = w.wordsPerRow(), groups = w.groupsPerRow();
    for (int j = 0; j < kInt8PanelWidth; ++j) {
        if (j < rows) {
            const uint32_t* row = w.packed + size_t(rowBegin + j) * size_t(wordsPerRow);
            for (int k = 0; k < wordsPerRow; ++k) words[size_t(k) * kInt8PanelWidth + size_t(j)] = row[k];
            if (w.scaleType == DType::bf16) {  // the converters' type: read it straight
                const uint16_t* sc = static_cast<const uint16_t*>(w.scales) + size_t(rowBegin + j) * size_t(groups);
                const uint16_t* bi = static_cast<const uint16_t*>(w.biases) + size_t(rowBegin + j) * size_t(groups);
                for (int g = 0; g < groups; ++g) {
                    scales[size_t(g) * kInt8PanelWidth + size_t(j)] = bf16ToFloat(sc[g]);
                    biases[size_t(g) * kInt8PanelWidth + size_t(j)] = bf16ToFloat(bi[g]);
                }
            } else {
                for (int g = 0; g < groups; ++g) {
                    scales[size_t(g) * kInt8PanelWidth + size_t(j)] = w.scale(rowBegin + j, g);
                    biases[size_t(g) * kInt8PanelWidth + size_t(j)] = w.bias(rowBegin + j, g);
                }
            }
        } else {
            for (int k = 0; k < wordsPerRow; ++k) words[size_t(k) * kInt8PanelWidth + size_t(j)] = 0u;
            for (int g = 0; g < groups; ++g)
                scales[size_t(g) * kInt8PanelWidth + size_t(j)] = biases[size_t(g) * kInt8PanelWidth + size_t(j)] =
                    0.0f;
        }
    }
}

void gemmPanelInt8(const Int8Rows& x, int rowBegin, int rows, const uint32_t* words, const float* scales,
                   const float* biases, int width, float* y, int ldy) {
#if QX_X86
    if (activeIsa() == Isa::avx512vnni)
        return gemmPanelInt8Vnni(x, rowBegin, rows, words, scales, biases, width, y, ldy);
#endif
    // Portable fallback (never chosen for prefill, kept so the call is always valid).
    const int groups = x.cols / 64;
    for (int m = 0; m < rows; ++m) {
        const size_t r = size_t(rowBegin + m);
        for (int j = 0; j < width; ++j) {
            float total = 0.0f;
            for (int g = 0; g < groups; ++g) {
                int32_t acc = 0;
                for (int wd = 0; wd < 8; ++wd) {
                    const uint32_t word = words[size_t(8 * g + wd) * kInt8PanelWidth + size_t(j)];
                    const uint32_t even = uint32_t(x.values[r * size_t(x.cols / 4) + size_t(16 * g + 2 * wd)]);
                    const uint32_t odd = uint32_t(x.values[r * size_t(x.cols / 4) + size_t(16 * g + 2 * wd + 1)]);
                    for (int i = 0; i < 4; ++i) {
                        acc += int32_t((word >> (8 * i)) & 0xfu) * int32_t(int8_t(even >> (8 * i)));
                        acc += int32_t((word >> (8 * i + 4)) & 0xfu) * int32_t(int8_t(odd >> (8 * i)));
                    }
                }
                total += float(acc) * scales[size_t(g) * kInt8PanelWidth + size_t(j)] *
                             x.scales[r * size_t(groups) + size_t(g)] +
                         x.sums[r * size_t(groups) + size_t(g)] * biases[size_t(g) * kInt8PanelWidth + size_t(j)];
            }
            y[size_t(m) * size_t(ldy) + size_t(j)] = total;
        }
    }
}

bool int8Prefill() {
#if QX_X86
    // Measured once: a tile of a 4-bit matrix against 96 token rows on both paths, single
    // thread, best of three (QUILLMERE_PREFILL_KERNEL=int8|bf16 overrides).
    static const bool faster = [] {
        if (bestIsa() != Isa::avx512vnni) return false;
        if (const char* forced = std::getenv("QUILLMERE_PREFILL_KERNEL")) return std::string_view(forced) == "int8";
        if (!bf16Prefill()) return true;
        constexpr int rows = 64, cols = 2560, tokens = 96;
        std::vector<uint32_t> packed(size_t(rows) * cols / 8);
        uint32_t seed = 12345;
        for (auto& v : packed) v = seed = seed * 1664525u + 1013904223u;
        std::vector<uint16_t> scales(size_t(rows) * cols / 64, floatToBf16(0.01f)),
            biases(scales.size(), floatToBf16(-0.08f));
        const QuantizedMatrix w{packed.data(), scales.data(), biases.data(), DType::bf16, rows, cols, 4, 64};
        std::vector<float> x(size_t(tokens) * cols), y(size_t(tokens) * rows);
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(int(i * 7919 % 200) - 100) / 100.0f;
        auto seconds = [](auto&& f) {
            double best = 1e9;
            for (int pass = 0; pass < 3; ++pass) {
                const auto t0 = std::chrono::steady_clock::now();
                f();
                best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            return best;
        };
        // Only the per-tile work is timed: the token rows are prepared once per call and shared.
        Int8Rows in;
        in.resize(tokens, cols);
        in.prepare(x.data(), 0, tokens);
        std::vector<uint32_t> words(size_t(cols / 8) * kInt8PanelWidth);
        std::vector<float> s(size_t(cols / 64) * kInt8PanelWidth), b(s.size());
        const double int8 = seconds([&] {
            for (int o0 = 0; o0 < rows; o0 += kInt8PanelWidth) {
                quantizedPanelInt8(w, o0, kInt8PanelWidth, words.data(), s.data(), b.data());
                gemmPanelInt8Vnni(in, 0, tokens, words.data(), s.data(), b.data(), kInt8PanelWidth, y.data() + o0,
                                  rows);
            }
        });
        std::vector<uint32_t> xb(size_t(tokens) * cols / 2), panel(size_t(128) * 32);
        for (int t = 0; t < tokens; ++t)
            toBf16(x.data() + size_t(t) * cols, cols, reinterpret_cast<uint16_t*>(xb.data() + size_t(t) * cols / 2));
        const double bf16 = seconds([&] {
            std::fill(y.begin(), y.end(), 0.0f);
            for (int o0 = 0; o0 < rows; o0 += 32)
                for (int k0 = 0; k0 < cols; k0 += 256) {
                    quantizedPanelBf16(w, o0, 32, k0, 256, panel.data(), 32);
                    gemmPanelBf16(xb.data() + k0 / 2, cols / 2, tokens, panel.data(), 128, 32, y.data() + o0, rows);
                }
        });
        return int8 < bf16;
    }();
    return faster && activeIsa() == Isa::avx512vnni;
#else
    return false;
#endif
}

#if QX_X86
namespace {
// exp on 16 lanes: x = n·ln2 + r with |r| ≤ ln2/2, a degree-6 polynomial for e^r, scaled by 2^n.
QX_AVX512 inline __m512 exp16(__m512 x) {
    x = _mm512_max_ps(x, _mm512_set1_ps(-87.3f));
    x = _mm512_min_ps(x, _mm512_set1_ps(88.7f));
    const __m512 n =
        _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)), _MM_FROUND_TO_NEAREST_INT);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693145751953125f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(1.428606765330187e-06f), r);
    __m512 p = _mm512_set1_ps(1.0f / 720.0f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 120.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 24.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 6.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(0.5f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    return _mm512_scalef_ps(p, n);
}

QX_AVX512 void expShiftedAvx512(float* x, int n, float shift) {
    const __m512 s = _mm512_set1_ps(shift);
    int i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, exp16(_mm512_sub_ps(_mm512_loadu_ps(x + i), s)));
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1u);
        _mm512_mask_storeu_ps(x + i, m, exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(m, x + i), s)));
    }
}

QX_AVX512 inline __m512 gelu16(__m512 v) {
    const __m512 c = _mm512_set1_ps(-2.0f * 0.7978845608028654f), k = _mm512_set1_ps(0.044715f);
    const __m512 inner = _mm512_mul_ps(c, _mm512_fmadd_ps(_mm512_mul_ps(k, v), _mm512_mul_ps(v, v), v));
    return _mm512_div_ps(v, _mm512_add_ps(_mm512_set1_ps(1.0f), exp16(inner)));
}

QX_AVX512 void geluTanhAvx512(float* x, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, gelu16(_mm512_loadu_ps(x + i)));
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1u);
        _mm512_mask_storeu_ps(x + i, m, gelu16(_mm512_maskz_loadu_ps(m, x + i)));
    }
}
}  // namespace
#endif

void expShifted(float* x, int n, float shift) {
#if QX_X86
    if (activeIsa() >= Isa::avx512) return expShiftedAvx512(x, n, shift);
#endif
    for (int i = 0; i < n; ++i) x[i] = std::exp(x[i] - shift);
}

void geluTanhInPlace(float* x, size_t n) {
#if QX_X86
    if (activeIsa() >= Isa::avx512) return geluTanhAvx512(x, n);
#endif
    for (size_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(0.7978845608028654f * (v + 0.044715f * v * v * v)));
    }
}

void axpy(float a, const float* x, float* y, int n) {
#if QX_X86
    const Isa isa = activeIsa();
    if (isa >= Isa::avx512) return axpyAvx512(a, x, y, n);
    if (isa == Isa::avx2) return axpyAvx2(a, x, y, n);
#endif
    for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

}  // namespace kernels
}  // namespace qx::runtime
