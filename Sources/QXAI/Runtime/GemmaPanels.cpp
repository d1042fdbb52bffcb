#include "QXAI/Runtime/GemmaPanels.h"

#include "QXCore/CpuFeatures.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qx::runtime {

bool floatPanelsSupported() {
#if defined(__x86_64__)
    return kernels::activeIsa() >= kernels::Isa::avx512 && kernels::panelWidth() == kFloatPanelWidth;
#else
    return false;
#endif
}

bool fourBitFloatPanels(const QuantizedMatrix& w) {
    return floatPanelsSupported() && w.packed && w.bits == 4 && w.groupSize == 64 && w.cols % 64 == 0 &&
           w.scaleType == DType::bf16;
}

#if defined(__x86_64__)
namespace {

// Lanes are the rows [half · 16, half · 16 + 16) of the tile; lanes at or beyond `rows` stay
// zero and are never read from memory.
QX_TARGET_AVX512 __mmask16 laneMask(int rows, int half) {
    const int count = std::clamp(rows - 16 * half, 0, 16);
    return __mmask16(count == 16 ? 0xffffu : (1u << count) - 1u);
}

QX_TARGET_AVX512 void fourBitPanelAvx512(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth,
                                         float* panel) {
    const int wordsPerRow = w.wordsPerRow(), groups = w.groupsPerRow();
    const __m512i nibble = _mm512_set1_epi32(0xf);
    const __m512i index = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(wordsPerRow));
    alignas(64) float scales[16], biases[16];
    for (int half = 0; half < 2; ++half) {
        const __mmask16 m = laneMask(rows, half);
        float* out = panel + 16 * half;
        if (!m) {
            for (int k = 0; k < depth; ++k) _mm512_storeu_ps(out + size_t(k) * kFloatPanelWidth, _mm512_setzero_ps());
            continue;
        }
        const int first = rowBegin + 16 * half;
        const int* base = reinterpret_cast<const int*>(w.packed + size_t(first) * size_t(wordsPerRow));
        for (int c = colBegin; c < colBegin + depth;) {
            const int g = c / 64, groupEnd = std::min(colBegin + depth, (g + 1) * 64);
            for (int j = 0; j < 16; ++j) {
                const bool live = (m >> j) & 1u;
                const size_t at = size_t(first + j) * size_t(groups) + size_t(g);
                scales[j] = live ? bf16ToFloat(static_cast<const uint16_t*>(w.scales)[at]) : 0.0f;
                biases[j] = live ? bf16ToFloat(static_cast<const uint16_t*>(w.biases)[at]) : 0.0f;
            }
            const __m512 s = _mm512_load_ps(scales), b = _mm512_load_ps(biases);
            for (; c < groupEnd; c += 8) {
                __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, index, base + c / 8, 4);
                float* dst = out + size_t(c - colBegin) * kFloatPanelWidth;
                for (int i = 0; i < 8; ++i, words = _mm512_srli_epi32(words, 4)) {
                    const __m512 q = _mm512_cvtepi32_ps(_mm512_and_si512(words, nibble));
                    // Multiply, then add: the rounding of kernels::dequantizeRow. Lanes beyond
                    // the rows hold q = s = b = 0.
                    _mm512_storeu_ps(dst + size_t(i) * kFloatPanelWidth, _mm512_add_ps(_mm512_mul_ps(q, s), b));
                }
            }
        }
    }
}

QX_TARGET_AVX512 void bf16PanelAvx512(const uint32_t* pairs, int pairsPerRow, int rowBegin, int rows, int colBegin,
                                      int depth, float* panel) {
    const __m512i index = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(pairsPerRow));
    const __m512i high = _mm512_set1_epi32(int(0xffff0000u));
    for (int half = 0; half < 2; ++half) {
        const __mmask16 m = laneMask(rows, half);
        float* out = panel + 16 * half;
        const int* base = reinterpret_cast<const int*>(pairs + size_t(rowBegin + 16 * half) * size_t(pairsPerRow));
        for (int k = 0; k < depth; k += 2) {
            const __m512i words =
                m ? _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, index, base + (colBegin + k) / 2, 4)
                  : _mm512_setzero_si512();
            _mm512_storeu_ps(out + size_t(k) * kFloatPanelWidth, _mm512_castsi512_ps(_mm512_slli_epi32(words, 16)));
            _mm512_storeu_ps(out + size_t(k + 1) * kFloatPanelWidth,
                             _mm512_castsi512_ps(_mm512_and_si512(words, high)));
        }
    }
}

}  // namespace
#endif

void fourBitPanelF32(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, float* panel) {
#if defined(__x86_64__)
    if (fourBitFloatPanels(w)) return fourBitPanelAvx512(w, rowBegin, rows, colBegin, depth, panel);
#endif
    std::vector<float> row(static_cast<size_t>(depth));
    for (int j = 0; j < kFloatPanelWidth; ++j) {
        if (j < rows) kernels::dequantizeRow(w, rowBegin + j, colBegin, depth, row.data());
        for (int k = 0; k < depth; ++k) panel[size_t(k) * kFloatPanelWidth + size_t(j)] = j < rows ? row[size_t(k)] : 0.0f;
    }
}

void bf16PanelF32(const uint32_t* pairs, int pairsPerRow, int rowBegin, int rows, int colBegin, int depth,
                  float* panel) {
#if defined(__x86_64__)
    if (floatPanelsSupported()) return bf16PanelAvx512(pairs, pairsPerRow, rowBegin, rows, colBegin, depth, panel);
#endif
    const auto* values = reinterpret_cast<const uint16_t*>(pairs);
    for (int j = 0; j < kFloatPanelWidth; ++j)
        for (int k = 0; k < depth; ++k)
            panel[size_t(k) * kFloatPanelWidth + size_t(j)] =
                j < rows ? bf16ToFloat(values[size_t(rowBegin + j) * size_t(pairsPerRow) * 2 + size_t(colBegin + k)])
                         : 0.0f;
}

void floatPanelProject(const std::vector<FloatPanelTarget>& targets, int in, const float* x, int n, ThreadPool& pool,
                       const PanelBuilder& build, unsigned maxThreads) {
    // 128 columns deep: a 16 KiB panel beside the token rows in the first-level cache. Tokens go
    // in blocks of at most 512 (a block's 128 columns stay in the second-level cache);
    // when tiles are too few to keep every thread busy, in smaller blocks, down to 32 tokens.
    constexpr int kDepth = 128, kMaxBlock = 512, kMinBlock = 32;
    std::vector<std::pair<size_t, int>> tiles;  // matrix, first row
    for (size_t i = 0; i < targets.size(); ++i)
        for (int o = 0; o < targets[i].outFeatures; o += kFloatPanelWidth) tiles.emplace_back(i, o);
    const size_t wanted = size_t(maxThreads ? std::min(maxThreads, pool.size()) : pool.size()) * 3;
    int blocks = (n + kMaxBlock - 1) / kMaxBlock;
    if (tiles.size() * size_t(blocks) < wanted)
        blocks = std::max(blocks, std::min(int((wanted + tiles.size() - 1) / tiles.size()), n / kMinBlock));
    blocks = std::max(1, blocks);
    const int perBlock = (n + blocks - 1) / blocks;
    pool.parallelFor(tiles.size() * size_t(blocks), 1, [&](size_t b, size_t e) {
        alignas(64) static thread_local float panel[kDepth * kFloatPanelWidth];
        for (size_t task = b; task < e; ++task) {
            const auto [matrix, o0] = tiles[task / size_t(blocks)];
            const int r0 = int(task % size_t(blocks)) * perBlock, rows = std::min(perBlock, n - r0);
            if (rows <= 0) continue;
            const int out = targets[matrix].outFeatures, cols = std::min(kFloatPanelWidth, out - o0);
            float* y = targets[matrix].y + size_t(r0) * size_t(out) + size_t(o0);
            // A full tile's strip is cleared with fixed-size stores, not a library call per row.
            if (cols == kFloatPanelWidth)
                for (int t = 0; t < rows; ++t) std::memset(y + size_t(t) * size_t(out), 0, sizeof(float) * kFloatPanelWidth);
            else
                for (int t = 0; t < rows; ++t) std::memset(y + size_t(t) * size_t(out), 0, sizeof(float) * size_t(cols));
            for (int k0 = 0; k0 < in; k0 += kDepth) {
                const int depth = std::min(kDepth, in - k0);
                build(matrix, o0, cols, k0, depth, panel);
                kernels::gemmPanel(x + size_t(r0) * size_t(in) + size_t(k0), in, rows, panel, depth, cols, y, out);
            }
        }
    }, maxThreads);
}

}  // namespace qx::runtime
