// Attention of every token to every other (no mask), as a vision tower needs over the patches
// of one picture: thousands of queries and keys per head. Where the CPU multiplies bf16 pairs
// (AVX-512 BF16), scores and weighted values are panel products in bf16 with f32 sums and the
// softmax runs in 16 lanes; elsewhere it is the shared attention().
//
//   attendWhole(q, k, v, tokens, heads, kvHeads, headDim, scale, out, pool);
//
// q: [tokens][heads][headDim]; k, v: [tokens][kvHeads][headDim]; out like q. Heads share key
// and value head h / (heads / kvHeads).
#pragma once

#include "QXAI/Runtime/ThreadPool.h"

namespace qx::runtime {

void attendWhole(const float* q, const float* k, const float* v, int tokens, int heads, int kvHeads, int headDim,
                 float scale, float* out, ThreadPool& pool);

}  // namespace qx::runtime
