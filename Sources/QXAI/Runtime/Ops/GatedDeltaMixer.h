// The gated delta-rule mixer of a hybrid decoder block, composed from the gated_delta steps
// (GatedDeltaNet.h): projections, causal convolution, recurrence, gated RMSNorm per value
// head, output projection.
//
//   mixGatedDelta(L.delta, shape, eps, state, h, n, out, pool);        // a prompt chunk
//   addGatedDeltaStep(L.delta, shape, eps, state, h, x, scratch, pool);  // one token, x += out
//
// The step form is one job over key heads: each projects its own rows (its q and k, the v, z,
// a and b of its value heads) and runs its recurrence, so no barrier sits between the two.
#pragma once

#include "QXAI/Runtime/GatedDeltaNet.h"
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <vector>

namespace qx::runtime {

struct GatedDeltaMixerWeights {
    Linear qkv, z, b, a, out;
    std::vector<float> conv, aLog, dtBias, norm;
};

// out = the mixer over `n` rows of h ([n][hidden] → [n][hidden]); the state advances n tokens.
void mixGatedDelta(const GatedDeltaMixerWeights& w, const GatedDeltaShape& shape, float eps,
                   LinearAttentionState& state, const float* h, int n, float* out, ThreadPool& pool);

// What a decoding step keeps between calls (one step at a time per model).
struct GatedDeltaStepScratch {
    std::vector<float> raw, z, a, b, conv, y, out;
    kernels::PreparedInput prepared, preparedZ, preparedB, preparedA;
};

// x += the mixer over one row h; the state advances one token.
void addGatedDeltaStep(const GatedDeltaMixerWeights& w, const GatedDeltaShape& shape, float eps,
                       LinearAttentionState& state, const float* h, float* x, GatedDeltaStepScratch& scratch,
                       ThreadPool& pool);

}  // namespace qx::runtime
