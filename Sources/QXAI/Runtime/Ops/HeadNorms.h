// Queries, keys and values made ready for attention, per head: q and k RMS-normed with their
// weights, v without one, then q and k turned by the rotary (Gemma's encoder and vision tower).
//
//   normAndTurnHeads({q, k, v, heads, kvHeads, headDim}, tokens, {qNorm, kNorm, eps},
//                    {rotary, angleTable, positions}, pool);
//
// q: [tokens][heads][headDim]; k, v: [tokens][kvHeads][headDim], all in place. Stateless;
// tokens split over the pool.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Ops/Rotary.h"
#include "QXAI/Runtime/ThreadPool.h"

namespace qx::runtime {

struct AttentionRows {
    float* q;
    float* k;
    float* v;
    int heads, kvHeads, headDim;
};

struct HeadNormWeights {
    const float* q;  // headDim multipliers each
    const float* k;
    float eps;
};

// Token t turns by row positions[t].t of `table` (a consecutiveTable()), or, without positions,
// by row t (a table() of the tokens' own positions).
struct TokenAngles {
    const Rotary& rotary;
    const float* table;
    const PositionId* positions = nullptr;
};

void normAndTurnHeads(const AttentionRows& rows, int tokens, const HeadNormWeights& norms, const TokenAngles& angles,
                      ThreadPool& pool);

}  // namespace qx::runtime
