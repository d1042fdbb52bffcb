/*
 * Computes attention one (query, head) pair at a time: dot products with the visible keys, a
 * softmax, then a weighted sum of values straight into the output row. Each pair is its own pool
 * task and writes only its own row, so the tasks share nothing but the read-only inputs.
 */
#include "QXAI/Runtime/Ops/AttentionPaths.h"

#include "QXAI/Runtime/Kernels.h"
#include "QXCore/DotProduct.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::runtime::attention_paths {

// One query row at a time: decoding has a single query per head, and scores are cheap dots.
void byRow(const AttentionCall& call, ThreadPool& pool) {
    const float *q = call.q, *k = call.k, *v = call.v;
    const int heads = call.heads, kvHeads = call.kvHeads, headDim = call.headDim, keys = call.keys;
    const float scale = call.scale;
    const AttentionMask& mask = call.mask;
    const int group = heads / kvHeads;
    const size_t kvStride = size_t(kvHeads) * size_t(headDim);
    pool.parallelFor(size_t(call.queries) * size_t(heads), 1, [&](size_t b, size_t e) {
        thread_local std::vector<float> scores;
        scores.resize(size_t(keys));
        for (size_t task = b; task < e; ++task) {
            const int i = int(task / size_t(heads)), h = int(task % size_t(heads));
            // With 16 heads and 4 kv heads, group is 4 and head 6 reads kv head 1.
            const int kvh = h / group;
            const float* qi = q + (size_t(i) * size_t(heads) + size_t(h)) * size_t(headDim);
            int first, last;
            visibleKeys(mask, mask.queryOffset + i, keys, first, last);
            float* o = call.out + (size_t(i) * size_t(heads) + size_t(h)) * size_t(headDim);
            // The weighted values are added onto this row, so it must start at zero; it also stays
            // zero when no key is visible.
            std::fill(o, o + headDim, 0.0f);
            if (first > last) {
                gateRow(call.gate, i, h, o, headDim);
                continue;
            }
            float maxScore = -INFINITY;
            for (int j = first; j <= last; ++j) {
                const float s =
                    simd::dot(qi, k + size_t(j) * kvStride + size_t(kvh) * size_t(headDim), size_t(headDim)) * scale;
                scores[size_t(j)] = s;
                maxScore = std::max(maxScore, s);
            }
            float sum = 0.0f;
            for (int j = first; j <= last; ++j) {
                // Scores 2 and 1 become 1 and 0.368 with a sum of 1.368, giving weights 0.731 and
                // 0.269. Taking off the maximum first keeps exp from overflowing.
                scores[size_t(j)] = std::exp(scores[size_t(j)] - maxScore);
                sum += scores[size_t(j)];
            }
            const float inv = 1.0f / sum;
            // The weight is normalised as it is applied, which saves a separate pass over the
            // scores.
            for (int j = first; j <= last; ++j)
                kernels::axpy(scores[size_t(j)] * inv, v + size_t(j) * kvStride + size_t(kvh) * size_t(headDim), o,
                              headDim);
            gateRow(call.gate, i, h, o, headDim);
        }
    });
}

}  // namespace qx::runtime::attention_paths
