// Building blocks shared by the architectures: attention over a cache, its output gate,
// activations, with the norm (RmsNorm.h) and rotary positions (Rotary.h) they use. Plain
// functions over row-major float rows; the heavy ones split their work over the thread pool.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/Ops/Rotary.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qx::runtime {

// Scaled dot-product attention of `queries` rows against a cache of `keys` rows.
// q: [queries][heads][headDim]; k, v: [keys][kvHeads][headDim]; out like q.
// Query row i may see key j when allowed(i, j); grouped heads share kv head h / (heads/kvHeads).
struct AttentionMask {
    bool causal = true;   // key j ≤ queryOffset + i
    int queryOffset = 0;  // position of query row 0 among the keys
    int window = 0;       // > 0: also |queryOffset + i − j| ≤ window
};
void attention(const float* q, int queries, int heads, const float* k, const float* v, int keys, int kvHeads,
               int headDim, float scale, const AttentionMask& mask, float* out, ThreadPool& pool);

// The attention output gate: each head's output row times sigmoid of its gate row.
// out: [tokens][heads][headDim]; gate row (t, h) starts at gates + t·tokenStride + h·headStride.
void applyOutputGate(float* out, int tokens, int heads, int headDim, const float* gates, size_t tokenStride,
                     size_t headStride);

// Each head's query row taken out of a projection that interleaves per head [query | gate]
// (`per` floats a head, `projected` a token): q [tokens][heads][headDim].
void splitQueries(const float* projection, int tokens, int heads, int headDim, int per, int projected, float* q);

inline float silu(float x) {
    return x / (1.0f + std::exp(-x));
}
inline float geluTanh(float x) {
    const float c = 0.7978845608028654f;  // sqrt(2/pi)
    return 0.5f * x * (1.0f + std::tanh(c * (x + 0.044715f * x * x * x)));
}

void l2Normalize(std::vector<float>& v);

// Zeroes the first `cols` floats of `rows` rows `ld` floats apart, before a panel product adds
// into them. A strip of 32 (the AVX-512 panel) is cleared with fixed-size stores: a call to
// memset for every row costs a few percent of a whole product.
inline void zeroStrip(float* y, int rows, size_t ld, int cols) {
    if (cols == 32) {
        for (int r = 0; r < rows; ++r) std::memset(y + size_t(r) * ld, 0, 32 * sizeof(float));
        return;
    }
    for (int r = 0; r < rows; ++r) std::fill_n(y + size_t(r) * ld, cols, 0.0f);
}

}  // namespace qx::runtime
