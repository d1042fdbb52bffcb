/*
 * Multiplies token rows by the transposes of weight matrices, one 32-row tile of weights at a
 * time. The panel builders use the vector kernels when the CPU and the matrix format allow it and
 * otherwise fill the same layout with scalar loops. floatPanelProject cuts all targets into tiles
 * and token blocks, and each task builds panels through the caller's callback and adds their
 * products into its own strip of y. The few-token path skips panels but needs its input reordered
 * by prepareFewFloatTokens first.
 */
#include "QXAI/Runtime/Ops/GemmaPanels.h"

#include <algorithm>
#include <cstring>

namespace qx::runtime {

bool floatPanelsSupported() {
    return kernels::hasFloatPanels() && kernels::panelWidth() == kFloatPanelWidth;
}

bool fourBitFloatPanels(const QuantizedMatrix& w) {
    return floatPanelsSupported() && w.packed && w.bits == 4 && w.groupSize == 64 && w.cols % 64 == 0 &&
           w.scaleType == DType::bf16;
}

void prepareFewFloatTokens(const float* x, int tokens, int cols, std::vector<float>& prepared) {
    prepared.resize(size_t(tokens) * size_t(cols));
    for (int t = 0; t < tokens; ++t)
        for (int c = 0; c < cols; ++c) {
            // Column 35, for example, is block 1 with i = 3, an odd column, so it lands at 32 + 16
            // + 1 = 49.
            const int block = c / 32, i = c % 32;
            prepared[size_t(t) * size_t(cols) + size_t(block * 32 + (i % 2) * 16 + i / 2)] =
                x[size_t(t) * size_t(cols) + size_t(c)];
        }
}

void fourBitFewTokenRows(const QuantizedMatrix& w, const float* prepared, int tokens, float* y, int ldy, int r0,
                         int r1) {
    if (fourBitFloatPanels(w)) return kernels::fourBitFewTokenRows(w, prepared, tokens, y, ldy, r0, r1);
    // Other machines: the plain dot products over the unpacked rows, prepared order undone.
    std::vector<float> row(static_cast<size_t>(w.cols));
    // Rows are the outer loop so that each one is dequantized once, whatever the number of tokens.
    for (int r = r0; r < r1; ++r) {
        kernels::dequantizeRow(w, r, 0, w.cols, row.data());
        for (int t = 0; t < tokens; ++t) {
            float sum = 0.0f;
            for (int c = 0; c < w.cols; ++c) {
                const int block = c / 32, i = c % 32;
                sum += row[size_t(c)] * prepared[size_t(t) * size_t(w.cols) + size_t(block * 32 + (i % 2) * 16 + i / 2)];
            }
            y[size_t(t) * size_t(ldy) + size_t(r)] = sum;
        }
    }
}

void fourBitPanelF32(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, float* panel) {
    if (fourBitFloatPanels(w)) return kernels::fourBitPanelF32(w, rowBegin, rows, colBegin, depth, panel);
    std::vector<float> row(static_cast<size_t>(depth));
    for (int j = 0; j < kFloatPanelWidth; ++j) {
        if (j < rows) kernels::dequantizeRow(w, rowBegin + j, colBegin, depth, row.data());
        // Columns past the last real row are written as zeros, because the caller's buffer may
        // still hold an earlier tile.
        for (int k = 0; k < depth; ++k) panel[size_t(k) * kFloatPanelWidth + size_t(j)] = j < rows ? row[size_t(k)] : 0.0f;
    }
}

void bf16PanelF32(const uint32_t* pairs, int pairsPerRow, int rowBegin, int rows, int colBegin, int depth,
                  float* panel) {
    if (floatPanelsSupported())
        return kernels::bf16PanelF32(pairs, pairsPerRow, rowBegin, rows, colBegin, depth, panel);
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
    // Aims at three tasks per thread, so that a slow thread leaves less imbalance at the end.
    const size_t wanted = size_t(maxThreads ? std::min(maxThreads, pool.size()) : pool.size()) * 3;
    int blocks = (n + kMaxBlock - 1) / kMaxBlock;
    // With 4 tiles, 16 threads and 256 tokens, 48 tasks are wanted: 12 blocks would give them, the
    // 32-token floor allows 8, and each block takes 32 tokens.
    if (tiles.size() * size_t(blocks) < wanted)
        blocks = std::max(blocks, std::min(int((wanted + tiles.size() - 1) / tiles.size()), n / kMinBlock));
    blocks = std::max(1, blocks);
    const int perBlock = (n + blocks - 1) / blocks;
    pool.parallelFor(tiles.size() * size_t(blocks), 1, [&](size_t b, size_t e) {
        // One panel buffer per thread, reused by its tasks and fully consumed before the next
        // build overwrites it.
        alignas(64) static thread_local float panel[kDepth * kFloatPanelWidth];
        for (size_t task = b; task < e; ++task) {
            const auto [matrix, o0] = tiles[task / size_t(blocks)];
            const int r0 = int(task % size_t(blocks)) * perBlock, rows = std::min(perBlock, n - r0);
            // Rounding perBlock up can leave the last blocks empty: 1281 tokens in 40 blocks take
            // 33 each, so block 39 would start at 1287.
            if (rows <= 0) continue;
            const int out = targets[matrix].outFeatures, cols = std::min(kFloatPanelWidth, out - o0);
            float* y = targets[matrix].y + size_t(r0) * size_t(out) + size_t(o0);
            // A full tile's strip is cleared with fixed-size stores, not a library call per row.
            if (cols == kFloatPanelWidth)
                for (int t = 0; t < rows; ++t) std::memset(y + size_t(t) * size_t(out), 0, sizeof(float) * kFloatPanelWidth);
            else
                for (int t = 0; t < rows; ++t) std::memset(y + size_t(t) * size_t(out), 0, sizeof(float) * size_t(cols));
            // Each depth slice adds its partial product to the same strip, which is why the strip
            // is cleared once before this loop and not inside it.
            for (int k0 = 0; k0 < in; k0 += kDepth) {
                const int depth = std::min(kDepth, in - k0);
                build(matrix, o0, cols, k0, depth, panel);
                kernels::gemmPanel(x + size_t(r0) * size_t(in) + size_t(k0), in, rows, panel, depth, cols, y, out);
            }
        }
    }, maxThreads);
}

}  // namespace qx::runtime
