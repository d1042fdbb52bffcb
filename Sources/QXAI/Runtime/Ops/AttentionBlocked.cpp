/*
 * Computes attention for many queries as matrix products over packed panels. Keys and values are
 * packed first, and both packing passes must finish before the row blocks start, since each block
 * only reads them. A block then copies its scaled queries, scores them against the keys its rows
 * may see, turns each row into softmax weights, multiplies by the values and copies the gated
 * result out. Blocks write separate output rows, so they need no locking.
 */
#include "QXAI/Runtime/Ops/AttentionPaths.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::runtime::attention_paths {

// Many queries: per kv head and block of query rows, scores = Q·Kᵀ and out = P·V as panel
// products on the prefill micro-kernel. Keys and values are packed into panels once per call
// and shared by every row block.
void blocked(const AttentionCall& call, ThreadPool& pool) {
    const float *q = call.q, *k = call.k, *v = call.v;
    const int queries = call.queries, heads = call.heads, kvHeads = call.kvHeads, headDim = call.headDim;
    const int keys = call.keys;
    const float scale = call.scale;
    const AttentionMask& mask = call.mask;
    // Rows are enumerated as kvHeads · group heads, which covers every head only when kvHeads
    // divides heads.
    const int group = heads / kvHeads;
    const size_t kvStride = size_t(kvHeads) * size_t(headDim);
    const int rowsPerHead = queries * group;  // row r: query r / group, head kvh·group + r % group
    constexpr int kRows = 48;
    constexpr int kKeyBlock = 256;
    // With 100 queries and group = 4 there are 400 rows per kv head, so 9 blocks, the last
    // starting at row 384 with 16 rows. Row 50 is query 12, head kvh · 4 + 2.
    const int blocks = (rowsPerHead + kRows - 1) / kRows;
    const int width = kernels::panelWidth();
    const int keyPanels = (keys + width - 1) / width;
    // Rounded up to whole panels: 70 keys at a width of 32 make 3 panels and 96 padded keys.
    const size_t paddedKeys = size_t(keyPanels) * size_t(width);
    const int dimPanels = (headDim + width - 1) / width;
    const size_t keyPanelSize = size_t(headDim) * size_t(width);

    // kPacked[kvh][panel][d][j] = K[panel·width + j][kvh][d]; vPacked[kvh][dp][j][dd] = V[j][kvh][dp·width + dd].
    Buffer kPacked = BufferPool::shared().acquire(size_t(kvHeads) * size_t(keyPanels) * keyPanelSize);
    Buffer vPacked = BufferPool::shared().acquire(size_t(kvHeads) * size_t(dimPanels) * paddedKeys * size_t(width));
    pool.parallelFor(size_t(kvHeads) * size_t(keyPanels), 4, [&](size_t b, size_t e) {
        for (size_t task = b; task < e; ++task) {
            const int kvh = int(task / size_t(keyPanels)), kp = int(task % size_t(keyPanels));
            float* panel = kPacked.data() + task * keyPanelSize;
            for (int jj = 0; jj < width; ++jj) {
                const int j = kp * width + jj;
                if (j < keys) {
                    const float* src = k + size_t(j) * kvStride + size_t(kvh) * size_t(headDim);
                    for (int d = 0; d < headDim; ++d) panel[size_t(d) * size_t(width) + size_t(jj)] = src[d];
                } else {
                    // Lanes past the last key are written as zeros, so nothing depends on what the
                    // acquired buffer held before.
                    for (int d = 0; d < headDim; ++d) panel[size_t(d) * size_t(width) + size_t(jj)] = 0.0f;
                }
            }
        }
    });
    // Each value panel keeps one row per key, in key order, so the product below can start at any
    // key j0 by skipping j0 · width floats.
    pool.parallelFor(size_t(kvHeads) * size_t(dimPanels), 1, [&](size_t b, size_t e) {
        for (size_t task = b; task < e; ++task) {
            const int kvh = int(task / size_t(dimPanels)), dp = int(task % size_t(dimPanels));
            const int d0 = dp * width, dw = std::min(width, headDim - d0);
            float* panel = vPacked.data() + task * paddedKeys * size_t(width);
            for (size_t j = 0; j < paddedKeys; ++j) {
                float* row = panel + j * size_t(width);
                if (j < size_t(keys)) {
                    const float* src = v + j * kvStride + size_t(kvh) * size_t(headDim) + size_t(d0);
                    std::copy(src, src + dw, row);
                    std::fill(row + dw, row + width, 0.0f);
                } else {
                    std::fill(row, row + width, 0.0f);
                }
            }
        }
    });

    pool.parallelFor(size_t(kvHeads) * size_t(blocks), 1, [&](size_t b, size_t e) {
        // Scratch is kept per thread between tasks and calls; the sizes are set again here because
        // headDim can differ from one call to the next.
        thread_local std::vector<float> qBlock, scores, oBlock;
        qBlock.resize(size_t(kRows) * size_t(headDim));
        oBlock.resize(size_t(kRows) * size_t(headDim));
        for (size_t task = b; task < e; ++task) {
            const int kvh = int(task / size_t(blocks));
            const int r0 = int(task % size_t(blocks)) * kRows;
            const int rows = std::min(kRows, rowsPerHead - r0);
            for (int r = 0; r < rows; ++r) {
                const int i = (r0 + r) / group, h = kvh * group + (r0 + r) % group;
                const float* src = q + (size_t(i) * size_t(heads) + size_t(h)) * size_t(headDim);
                float* dst = qBlock.data() + size_t(r) * size_t(headDim);
                // Scaling the queries once makes every score come out already scaled.
                for (int d = 0; d < headDim; ++d) dst[d] = src[d] * scale;
            }
            // Keys any row of the block may see, from the start of a panel.
            int first, last, f2, l2;
            // Both visibility bounds can only move up with the query position, so the block's
            // first and last rows bound the keys of all rows between them.
            visibleKeys(mask, mask.queryOffset + r0 / group, keys, first, last);
            visibleKeys(mask, mask.queryOffset + (r0 + rows - 1) / group, keys, f2, l2);
            // Rounding down lets the score product read its panels from lane 0. At width 32,
            // visible keys 70 to 130 become first = 64 and span = 67, read as panels of 32, 32 and
            // 3 keys; the softmax step later clears keys 64 to 69.
            first = (std::min(first, f2) / width) * width;
            last = std::max(last, l2);
            // The value products add into oBlock one key block after another, so it must start at
            // zero. A block that sees no key leaves it there and outputs zeros.
            std::fill(oBlock.begin(), oBlock.begin() + size_t(rows) * size_t(headDim), 0.0f);
            if (first <= last) {
                const int span = last - first + 1;
                scores.assign(size_t(rows) * size_t(span), 0.0f);
                for (int j0 = first; j0 <= last; j0 += width) {
                    const int n = std::min(width, last + 1 - j0);
                    const float* panel =
                        kPacked.data() + (size_t(kvh) * size_t(keyPanels) + size_t(j0 / width)) * keyPanelSize;
                    kernels::gemmPanel(qBlock.data(), headDim, rows, panel, headDim, n, scores.data() + (j0 - first),
                                       span);
                }
                for (int r = 0; r < rows; ++r) {
                    float* row = scores.data() + size_t(r) * size_t(span);
                    int lo, hi;
                    visibleKeys(mask, mask.queryOffset + (r0 + r) / group, keys, lo, hi);
                    // The row's own limits become columns of the score block: with first = 64,
                    // keys 70 to 80 are columns 6 to 16.
                    lo = std::max(lo, first) - first;
                    hi = std::min(hi, last) - first;
                    // A row without visible keys gets zero weights, and skipping the softmax
                    // avoids dividing by an empty sum.
                    if (lo > hi) {
                        std::fill(row, row + span, 0.0f);
                        continue;
                    }
                    // Subtracting the row's maximum makes the largest term e^0 = 1, so large
                    // scores do not overflow and the sum does not vanish.
                    float maxScore = -INFINITY;
                    for (int j = lo; j <= hi; ++j) maxScore = std::max(maxScore, row[j]);
                    kernels::expShifted(row + lo, hi - lo + 1, maxScore);
                    float sum = 0.0f;
                    for (int j = lo; j <= hi; ++j) sum += row[j];
                    const float inv = 1.0f / sum;
                    // Columns outside lo to hi still hold raw scores computed for other rows of
                    // the block. The value product runs over the whole span, so they must be zero
                    // or hidden keys would leak into the output.
                    for (int j = 0; j < lo; ++j) row[j] = 0.0f;
                    for (int j = lo; j <= hi; ++j) row[j] *= inv;
                    for (int j = hi + 1; j < span; ++j) row[j] = 0.0f;
                }
                for (int dp = 0; dp < dimPanels; ++dp) {
                    const int d0 = dp * width, dw = std::min(width, headDim - d0);
                    const float* values =
                        vPacked.data() + (size_t(kvh) * size_t(dimPanels) + size_t(dp)) * paddedKeys * size_t(width);
                    // Long key ranges are multiplied in pieces, 300 keys as 256 and then 44, each
                    // adding to the same output rows.
                    for (int j0 = first; j0 <= last; j0 += kKeyBlock) {
                        const int n = std::min(kKeyBlock, last + 1 - j0);
                        kernels::gemmPanel(scores.data() + (j0 - first), span, rows,
                                           values + size_t(j0) * size_t(width), n, dw, oBlock.data() + d0, headDim);
                    }
                }
            }
            for (int r = 0; r < rows; ++r) {
                const int i = (r0 + r) / group, h = kvh * group + (r0 + r) % group;
                float* o = call.out + (size_t(i) * size_t(heads) + size_t(h)) * size_t(headDim);
                std::copy(oBlock.data() + size_t(r) * size_t(headDim), oBlock.data() + size_t(r + 1) * size_t(headDim),
                          o);
                // The gate scales the row in place, so it has to follow the copy into call.out.
                gateRow(call.gate, i, h, o, headDim);
            }
        }
    });
}

}  // namespace qx::runtime::attention_paths
