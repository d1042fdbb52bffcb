/*
 * Normalises and rotates each head's rows in place, with each pool chunk taking a contiguous range
 * of tokens through all the steps. The norms run before the rotation, and v leaves after its norm
 * because only q and k carry positions.
 */
#include "QXAI/Runtime/Ops/HeadNorms.h"

#include "QXAI/Runtime/Ops/RmsNorm.h"

namespace qx::runtime {

void normAndTurnHeads(const AttentionRows& r, int tokens, const HeadNormWeights& norms, const TokenAngles& angles,
                      ThreadPool& pool) {
    // Keys and values have their own stride, since kvHeads may be smaller than heads.
    const size_t D = size_t(r.headDim), qStride = size_t(r.heads) * D, kvStride = size_t(r.kvHeads) * D;
    const size_t angleRow = 2 * size_t(angles.rotary.pairs());
    pool.parallelFor(size_t(tokens), 8, [&](size_t b, size_t e) {
        const int count = int(e - b);
        float* q = r.q + b * qStride;
        float* k = r.k + b * kvStride;
        float* v = r.v + b * kvStride;
        rmsNorm(q, q, count * r.heads, r.headDim, norms.q, 0.0f, norms.eps);
        rmsNorm(k, k, count * r.kvHeads, r.headDim, norms.k, 0.0f, norms.eps);
        rmsNorm(v, v, count * r.kvHeads, r.headDim, nullptr, 1.0f, norms.eps);  // values: no weight
        // With positions the table stays whole and the position list is advanced to the chunk;
        // without them the table itself is advanced by b rows.
        if (angles.positions) {
            angles.rotary.applyAt(q, count, r.heads, angles.positions + b, angles.table);
            angles.rotary.applyAt(k, count, r.kvHeads, angles.positions + b, angles.table);
        } else {
            angles.rotary.apply(q, count, r.heads, angles.table + b * angleRow);
            angles.rotary.apply(k, count, r.kvHeads, angles.table + b * angleRow);
        }
    });
}

}  // namespace qx::runtime
