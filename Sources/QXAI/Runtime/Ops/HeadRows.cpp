/*
 * Copies fused projection rows into separate per-head buffers, one routine for interleaved query
 * parts and one for a q, k, v triple that it also rotates.
 */
#include "QXAI/Runtime/Ops/HeadRows.h"

#include <cstring>

namespace qx::runtime {

// Only the first headDim floats of each head's `per` are taken. With headDim 4, per 8 and
// projected 16, head 1 of token 2 is read from offset 40.
void splitQueries(const float* projection, int tokens, int heads, int headDim, int per, int projected, float* q) {
    for (int t = 0; t < tokens; ++t)
        for (int h = 0; h < heads; ++h)
            std::memcpy(q + (size_t(t) * size_t(heads) + size_t(h)) * size_t(headDim),
                        projection + size_t(t) * size_t(projected) + size_t(h) * size_t(per),
                        sizeof(float) * size_t(headDim));
}

void splitQkvRotated(const float* qkv, int tokens, int width, int heads, const Rotary& rotary, const float* angleTable,
                     float* q, float* k, float* v, ThreadPool& pool) {
    const size_t d = size_t(width), anglesPerToken = 2 * size_t(rotary.pairs());
    pool.parallelFor(size_t(tokens), 8, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const float* row = qkv + i * 3 * d;
            std::memcpy(q + i * d, row, sizeof(float) * d);
            std::memcpy(k + i * d, row + d, sizeof(float) * d);
            std::memcpy(v + i * d, row + 2 * d, sizeof(float) * d);
            // Rotation works on the copies, while the token's rows are still in cache, and leaves
            // qkv unchanged.
            const float* angles = angleTable + i * anglesPerToken;
            rotary.apply(q + i * d, 1, heads, angles);
            rotary.apply(k + i * d, 1, heads, angles);
        }
    });
}

}  // namespace qx::runtime
