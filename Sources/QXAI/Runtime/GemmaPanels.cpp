/*
 * Multiplies rows of token values by weight matrices through tiles of plain floats. For many
 * tokens, floatPanelProject cuts the output rows into tiles and the tokens into blocks, has a
 * builder unpack one slice of a tile at a time, and adds its product to the output with
 * kernels::gemmPanel. For a few tokens, prepareFewFloatTokens reorders the inputs once and
 * fourBitFewTokenRows decodes the 4-bit weights on the fly, with no panel. AVX-512 versions run
 * where the matrix and the active level allow; portable loops with the same data layout cover the
 * rest.
 */
#include "QXAI/Runtime/GemmaPanels.h"

#include "QXCore/CpuFeatures.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qx::runtime {

// Relies on the order of Isa, where the VNNI level compares above plain AVX-512. The width test
// matters because the builders space panel rows by kFloatPanelWidth, and the active gemmPanel must
// step by the same amount.
bool floatPanelsSupported() {
#if defined(__x86_64__)
    return kernels::activeIsa() >= kernels::Isa::avx512 && kernels::panelWidth() == kFloatPanelWidth;
#else
    return false;
#endif
}

// The AVX-512 code reads scales as raw bf16 and assumes whole groups of 64 columns, so a matrix of
// another shape or scale type has to take the portable path.
bool fourBitFloatPanels(const QuantizedMatrix& w) {
    return floatPanelsSupported() && w.packed && w.bits == 4 && w.groupSize == 64 && w.cols % 64 == 0 &&
           w.scaleType == DType::bf16;
}

#if defined(__x86_64__)
namespace {

// Lanes are the rows [half · 16, half · 16 + 16) of the tile; lanes at or beyond `rows` stay
// zero and are never read from memory.
QX_TARGET_AVX512 __mmask16 laneMask(int rows, int half) {
    // For 20 rows, half 0 gets 16 lanes (0xffff) and half 1 gets 4 (0xf). For 10 rows, half 1
    // clamps from -6 to 0 and its mask is empty.
    const int count = std::clamp(rows - 16 * half, 0, 16);
    return __mmask16(count == 16 ? 0xffffu : (1u << count) - 1u);
}

// Decodes a tile with rows and columns swapped: panel row k holds column colBegin + k of up to 32
// matrix rows, in two vectors of 16. One pass of the inner loop decodes a whole 8-column word, so
// colBegin and depth must be multiples of 8.
QX_TARGET_AVX512 void fourBitPanelAvx512(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth,
                                         float* panel) {
    const int wordsPerRow = w.wordsPerRow(), groups = w.groupsPerRow();
    const __m512i nibble = _mm512_set1_epi32(0xf);
    // Lane j is offset by j rows, so one gather fetches the same word of 16 consecutive matrix
    // rows.
    const __m512i index = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(wordsPerRow));
    alignas(64) float scales[16], biases[16];
    for (int half = 0; half < 2; ++half) {
        const __mmask16 m = laneMask(rows, half);
        float* out = panel + 16 * half;
        // The empty half is still written: the panel buffer is reused and would otherwise keep
        // values of an earlier tile.
        if (!m) {
            for (int k = 0; k < depth; ++k) _mm512_storeu_ps(out + size_t(k) * kFloatPanelWidth, _mm512_setzero_ps());
            continue;
        }
        const int first = rowBegin + 16 * half;
        const int* base = reinterpret_cast<const int*>(w.packed + size_t(first) * size_t(wordsPerRow));
        for (int c = colBegin; c < colBegin + depth;) {
            // Scale and bias hold for one group, so the run stops at each group border. Columns 32
            // to 159 are handled as 32–63, 64–127 and 128–159.
            const int g = c / 64, groupEnd = std::min(colBegin + depth, (g + 1) * 64);
            for (int j = 0; j < 16; ++j) {
                const bool live = (m >> j) & 1u;
                const size_t at = size_t(first + j) * size_t(groups) + size_t(g);
                // Lanes past the tile's rows may lie beyond the end of the matrix, so their scale
                // and bias are not even read.
                scales[j] = live ? bf16ToFloat(static_cast<const uint16_t*>(w.scales)[at]) : 0.0f;
                biases[j] = live ? bf16ToFloat(static_cast<const uint16_t*>(w.biases)[at]) : 0.0f;
            }
            const __m512 s = _mm512_load_ps(scales), b = _mm512_load_ps(biases);
            for (; c < groupEnd; c += 8) {
                __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, index, base + c / 8, 4);
                float* dst = out + size_t(c - colBegin) * kFloatPanelWidth;
                // The lowest nibble of a word is its first column; each shift by 4 brings the next
                // column down.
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

// Builds the same swapped layout from bf16 weights stored as pairs of neighbouring columns in one
// 32-bit word. colBegin must be even, because a gather starts at a whole pair.
QX_TARGET_AVX512 void bf16PanelAvx512(const uint32_t* pairs, int pairsPerRow, int rowBegin, int rows, int colBegin,
                                      int depth, float* panel) {
    const __m512i index = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(pairsPerRow));
    // A bf16 value is the upper half of a 32-bit float. The even column sits in the low half of
    // the word and is shifted up; the odd one is already in place and only needs its neighbour
    // masked away.
    const __m512i high = _mm512_set1_epi32(int(0xffff0000u));
    for (int half = 0; half < 2; ++half) {
        const __mmask16 m = laneMask(rows, half);
        float* out = panel + 16 * half;
        const int* base = reinterpret_cast<const int*>(pairs + size_t(rowBegin + 16 * half) * size_t(pairsPerRow));
        // Two panel rows are written per step, so for an odd depth the panel needs room for one
        // row more.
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

// Up to 8 tokens × 2 rows of accumulators. Byte i of a 32-column block holds columns 2i (low
// nibble) and 2i + 1 (high nibble); the prepared tokens hold that block's even columns, then its
// odd ones, so the low nibbles meet the first half and the high nibbles the second.
template <int T>
QX_TARGET_AVX512 void fewTokenRowPair(const QuantizedMatrix& w, const float* prepared, int cols, int row, int rows,
                                      float* y, int ldy) {
    // A group has one scale and one bias per row, hence just 16 possible weights. They are
    // computed once as a table, and each nibble then picks its weight by a permute instead of a
    // multiply and an add.
    const __m512 levels = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i nibble = _mm512_set1_epi32(0xf);
    const int groups = w.groupsPerRow();
    const auto* scales = static_cast<const uint16_t*>(w.scales);
    const auto* biases = static_cast<const uint16_t*>(w.biases);
    // Unrolled, so that the accumulators stay in registers.
    __m512 acc[2][T];
#pragma GCC unroll 2
    for (int r = 0; r < 2; ++r)
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) acc[r][t] = _mm512_setzero_ps();
    // When a single row is left, both entries point at it. The second half repeats the work, which
    // keeps the loop fixed at two rows without reading past the matrix.
    const uint8_t* bytes[2];
    for (int r = 0; r < 2; ++r)
        bytes[r] = reinterpret_cast<const uint8_t*>(w.packed) + size_t(row + std::min(r, rows - 1)) * size_t(cols / 2);
    for (int g = 0; g < groups; ++g) {
        __m512 table[2];
#pragma GCC unroll 2
        for (int r = 0; r < 2; ++r) {
            const size_t at = size_t(row + std::min(r, rows - 1)) * size_t(groups) + size_t(g);
            // q · scale, then + bias: the rounding of kernels::dequantizeRow.
            table[r] = _mm512_add_ps(_mm512_mul_ps(levels, _mm512_set1_ps(bf16ToFloat(scales[at]))),
                                     _mm512_set1_ps(bf16ToFloat(biases[at])));
        }
#pragma GCC unroll 2
        for (int block = 0; block < 2; ++block) {
            // First column of the block; at two columns per byte its weights start c0 / 2 bytes
            // into the row and fill 16 bytes.
            const int c0 = g * 64 + block * 32;
            __m512 even[2], odd[2];
#pragma GCC unroll 2
            for (int r = 0; r < 2; ++r) {
                const __m512i z =
                    _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes[r] + c0 / 2)));
                even[r] = _mm512_permutexvar_ps(_mm512_and_si512(z, nibble), table[r]);
                // No mask is needed: each lane was widened from one byte, so the shift leaves just
                // the high nibble.
                odd[r] = _mm512_permutexvar_ps(_mm512_srli_epi32(z, 4), table[r]);
            }
#pragma GCC unroll 8
            // The weights of both rows are decoded once and used for all T tokens, which is what
            // makes taking tokens together pay.
            for (int t = 0; t < T; ++t) {
                const float* xt = prepared + size_t(t) * size_t(cols) + size_t(c0);
                const __m512 xe = _mm512_loadu_ps(xt), xo = _mm512_loadu_ps(xt + 16);
#pragma GCC unroll 2
                for (int r = 0; r < 2; ++r)
                    acc[r][t] = _mm512_fmadd_ps(odd[r], xo, _mm512_fmadd_ps(even[r], xe, acc[r][t]));
            }
        }
    }
#pragma GCC unroll 2
    // Sums the lanes of each accumulator; the repeated row of an odd end is dropped here.
    for (int r = 0; r < 2; ++r)
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t)
            if (r < rows) y[size_t(t) * size_t(ldy) + size_t(row + r)] = _mm512_reduce_add_ps(acc[r][t]);
}

QX_TARGET_AVX512 void fewTokenRowsAvx512(const QuantizedMatrix& w, const float* prepared, int tokens, float* y, int ldy,
                                         int r0, int r1) {
    using Fn = void (*)(const QuantizedMatrix&, const float*, int, int, int, float*, int);
    // The token count is a template argument so the loops can unroll. Entry 0 is never called, as
    // each round of the loop below has at least one token.
    static constexpr Fn byTokens[9] = {nullptr,
                                       fewTokenRowPair<1>,
                                       fewTokenRowPair<2>,
                                       fewTokenRowPair<3>,
                                       fewTokenRowPair<4>,
                                       fewTokenRowPair<5>,
                                       fewTokenRowPair<6>,
                                       fewTokenRowPair<7>,
                                       fewTokenRowPair<8>};
    // Takes tokens in eights with a shorter last round, e.g. 19 as 8, 8 and 3. Rows go in pairs
    // within [r0, r1), the last one alone if their number is odd.
    for (int t0 = 0; t0 < tokens; t0 += 8) {
        const int count = std::min(8, tokens - t0);
        for (int r = r0; r < r1; r += 2)
            byTokens[count](w, prepared + size_t(t0) * size_t(w.cols), w.cols, r, std::min(2, r1 - r),
                            y + size_t(t0) * size_t(ldy), ldy);
    }
}

}  // namespace
#endif

// Puts the even columns of each 32-column block before its odd ones, the order in which
// fourBitFewTokenRows reads them. cols must be a multiple of 32, or the odd half of a partial
// block would land outside the token's own slot.
void prepareFewFloatTokens(const float* x, int tokens, int cols, std::vector<float>& prepared) {
    prepared.resize(size_t(tokens) * size_t(cols));
    for (int t = 0; t < tokens; ++t)
        for (int c = 0; c < cols; ++c) {
            const int block = c / 32, i = c % 32;
            // Column 37 is in block 1 with i = 5: it goes to 32 + 16 + 2 = 50.
            prepared[size_t(t) * size_t(cols) + size_t(block * 32 + (i % 2) * 16 + i / 2)] =
                x[size_t(t) * size_t(cols) + size_t(c)];
        }
}

// Writes the outputs r0 to r1 - 1 of each token and overwrites what y held there. Calls on
// separate row ranges therefore touch separate elements of y.
void fourBitFewTokenRows(const QuantizedMatrix& w, const float* prepared, int tokens, float* y, int ldy, int r0,
                         int r1) {
#if defined(__x86_64__)
    if (fourBitFloatPanels(w)) return fewTokenRowsAvx512(w, prepared, tokens, y, ldy, r0, r1);
#endif
    // Other machines: the plain dot products over the unpacked rows, prepared order undone.
    std::vector<float> row(static_cast<size_t>(w.cols));
    for (int r = r0; r < r1; ++r) {
        kernels::dequantizeRow(w, r, 0, w.cols, row.data());
        for (int t = 0; t < tokens; ++t) {
            float sum = 0.0f;
            for (int c = 0; c < w.cols; ++c) {
                const int block = c / 32, i = c % 32;
                // The same index formula as in prepareFewFloatTokens; the two must change
                // together.
                sum += row[size_t(c)] * prepared[size_t(t) * size_t(w.cols) + size_t(block * 32 + (i % 2) * 16 + i / 2)];
            }
            y[size_t(t) * size_t(ldy) + size_t(r)] = sum;
        }
    }
}

void fourBitPanelF32(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, float* panel) {
#if defined(__x86_64__)
    if (fourBitFloatPanels(w)) return fourBitPanelAvx512(w, rowBegin, rows, colBegin, depth, panel);
#endif
    std::vector<float> row(static_cast<size_t>(depth));
    for (int j = 0; j < kFloatPanelWidth; ++j) {
        // Rows past the tile are not decoded, since they may not exist in the matrix; their panel
        // column is filled with zeros.
        if (j < rows) kernels::dequantizeRow(w, rowBegin + j, colBegin, depth, row.data());
        for (int k = 0; k < depth; ++k) panel[size_t(k) * kFloatPanelWidth + size_t(j)] = j < rows ? row[size_t(k)] : 0.0f;
    }
}

void bf16PanelF32(const uint32_t* pairs, int pairsPerRow, int rowBegin, int rows, int colBegin, int depth,
                  float* panel) {
#if defined(__x86_64__)
    if (floatPanelsSupported()) return bf16PanelAvx512(pairs, pairsPerRow, rowBegin, rows, colBegin, depth, panel);
#endif
    // Seen as 16-bit values, a row has 2 · pairsPerRow entries in plain column order, so no pair
    // arithmetic is needed.
    const auto* values = reinterpret_cast<const uint16_t*>(pairs);
    for (int j = 0; j < kFloatPanelWidth; ++j)
        for (int k = 0; k < depth; ++k)
            panel[size_t(k) * kFloatPanelWidth + size_t(j)] =
                j < rows ? bf16ToFloat(values[size_t(rowBegin + j) * size_t(pairsPerRow) * 2 + size_t(colBegin + k)])
                         : 0.0f;
}

// Computes y = x · Wᵀ for several matrices that share the same input x of n rows by `in` columns.
// `build` fills the panel for a given matrix, row range and column slice, so this loop does not
// depend on how weights are stored. It is called from several threads at once and must allow that.
void floatPanelProject(const std::vector<FloatPanelTarget>& targets, int in, const float* x, int n, ThreadPool& pool,
                       const PanelBuilder& build, unsigned maxThreads) {
    // 128 columns deep: a 16 KiB panel beside the token rows in the first-level cache. Tokens go
    // in blocks of at most 512 (a block's 128 columns stay in the second-level cache);
    // when tiles are too few to keep every thread busy, in smaller blocks, down to 32 tokens.
    constexpr int kDepth = 128, kMaxBlock = 512, kMinBlock = 32;
    std::vector<std::pair<size_t, int>> tiles;  // matrix, first row
    for (size_t i = 0; i < targets.size(); ++i)
        for (int o = 0; o < targets[i].outFeatures; o += kFloatPanelWidth) tiles.emplace_back(i, o);
    // Aims at three tasks per thread, so threads that finish early find more work.
    const size_t wanted = size_t(maxThreads ? std::min(maxThreads, pool.size()) : pool.size()) * 3;
    int blocks = (n + kMaxBlock - 1) / kMaxBlock;
    // With 8 threads, 8 tiles and 100 tokens, 24 tasks are wanted and one block gives 8. min(24 /
    // 8, 100 / 32) = 3 blocks result, of 34, 34 and 32 tokens.
    if (tiles.size() * size_t(blocks) < wanted)
        blocks = std::max(blocks, std::min(int((wanted + tiles.size() - 1) / tiles.size()), n / kMinBlock));
    blocks = std::max(1, blocks);
    const int perBlock = (n + blocks - 1) / blocks;
    // Tasks number the blocks within each tile. Every task owns one rectangle of one output, tile
    // columns by block rows, so no locking is needed.
    pool.parallelFor(tiles.size() * size_t(blocks), 1, [&](size_t b, size_t e) {
        // One panel per thread, kept between tasks; its contents are rebuilt before every use.
        alignas(64) static thread_local float panel[kDepth * kFloatPanelWidth];
        for (size_t task = b; task < e; ++task) {
            const auto [matrix, o0] = tiles[task / size_t(blocks)];
            const int r0 = int(task % size_t(blocks)) * perBlock, rows = std::min(perBlock, n - r0);
            // Rounding perBlock up can leave nothing for the last block: 1121 tokens in 35 blocks
            // give 33 each, and the last would start at 1122. An input of no tokens ends here too.
            if (rows <= 0) continue;
            const int out = targets[matrix].outFeatures, cols = std::min(kFloatPanelWidth, out - o0);
            float* y = targets[matrix].y + size_t(r0) * size_t(out) + size_t(o0);
            // A full tile's strip is cleared with fixed-size stores, not a library call per row.
            if (cols == kFloatPanelWidth)
                for (int t = 0; t < rows; ++t) std::memset(y + size_t(t) * size_t(out), 0, sizeof(float) * kFloatPanelWidth);
            else
                for (int t = 0; t < rows; ++t) std::memset(y + size_t(t) * size_t(out), 0, sizeof(float) * size_t(cols));
            // Each slice adds its share to y, which is why the strip had to be cleared first. For
            // 300 input columns the slices are 128, 128 and 44 deep.
            for (int k0 = 0; k0 < in; k0 += kDepth) {
                const int depth = std::min(kDepth, in - k0);
                build(matrix, o0, cols, k0, depth, panel);
                kernels::gemmPanel(x + size_t(r0) * size_t(in) + size_t(k0), in, rows, panel, depth, cols, y, out);
            }
        }
    }, maxThreads);
}

}  // namespace qx::runtime
