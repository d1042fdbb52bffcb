// Rotary positions of the Gemma embedding model's attention. A head of D values turns in pairs
// (j, j + D/2); pair j turns by position · theta^(−2j/D) for the first partial · D/2 pairs and
// stays fixed beyond them (full-attention layers turn only part of their wide heads).
//
//   GemmaRotary r;  r.init(256, {10000.0, 1.0});
//   auto angles = r.table(tokens);
//   r.apply(q, tokens, heads, positions, angles);  // q: [tokens][heads][D], position t of each token
//
// Immutable after init: thread-safe.
#pragma once

#include "QXAI/Runtime/GemmaConfig.h"
#include "QXAI/Runtime/Model.h"

#include <vector>

namespace qx::runtime {

struct GemmaRotary {
    int headDim = 0;
    std::vector<double> inverseFrequency;  // turning pairs only
    void init(int headDim, const GemmaRope& rope);
    // cos and sin of every turning pair at positions [0, count), interleaved: computed once per
    // input and shared by every layer of the same kind.
    std::vector<float> table(int count) const;
    void apply(float* x, int rows, int heads, const PositionId* positions, const std::vector<float>& table) const;
};

// Turns `count` pairs (j, j + half) of one head slice by angles[j] (cos, sin interleaved).
void rotatePairs(float* head, int half, int count, const float* cosSin);

}  // namespace qx::runtime
