// Per-head rows taken out of projections that fuse several of them:
//
//   splitQueries(qg, n, heads, headDim, 2 * headDim, 2 * width, q);   // [query | gate] per head
//   splitQkvRotated(qkv, n, hidden, heads, rotary, angleTable, q, k, v, pool);
//
// Stateless.
#pragma once

#include "QXAI/Runtime/Ops/Rotary.h"
#include "QXAI/Runtime/ThreadPool.h"

namespace qx::runtime {

// Each head's query row taken out of a projection that interleaves per head [query | gate]
// (`per` floats a head, `projected` a token): q [tokens][heads][headDim].
void splitQueries(const float* projection, int tokens, int heads, int headDim, int per, int projected, float* q);

// Rows of a fused [q | k | v] projection (3 · width a token) copied apart, q and k turned by
// their token's row of `angleTable` (rotary.table() of the tokens' positions), in one job.
void splitQkvRotated(const float* qkv, int tokens, int width, int heads, const Rotary& rotary, const float* angleTable,
                     float* q, float* k, float* v, ThreadPool& pool);

}  // namespace qx::runtime
