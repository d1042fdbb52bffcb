// The gated delta-rule linear-attention mixer of hybrid decoders: a short causal depthwise
// convolution over the q|k|v projections, then per value head a recurrent fp32 state
// S ∈ R^{valueDim × keyDim} updated once per token:
//
//   S ← g·S;   d = (v − S·k)·β;   S ← S + d ⊗ k;   y = S·q
//
// with g = exp(−exp(A_log)·softplus(a + dt_bias)) and β = sigmoid(b) per head and token. Key
// heads are shared by consecutive value heads (value head h reads key head h / (valueHeads /
// keyHeads)). Decoding and prefill run the same fused recurrence, one token after another;
// heads run in parallel.
//
//   LinearAttentionState state(shape);
//   gated_delta::causalConvSilu(qkv, out, tokens, shape.convChannels(), weight, shape.convKernel, state.conv.data(), ...);
//   gated_delta::recurrence(shape, state.recurrent.data(), q, k, v, g, beta, tokens, y, ...);
//
// Free functions over caller-owned buffers; each call writes only its outputs and the state.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <cstdint>
#include <vector>

namespace qx::runtime {

struct GatedDeltaShape {
    int keyHeads = 0, valueHeads = 0, keyDim = 0, valueDim = 0, convKernel = 0;
    int keyWidth() const { return keyHeads * keyDim; }
    int valueWidth() const { return valueHeads * valueDim; }
    int convChannels() const { return 2 * keyWidth() + valueWidth(); }
};

// What a linear-attention layer keeps between steps: the recurrent state of every value head
// ([valueHeads][valueDim][keyDim], fp32) and the last convKernel − 1 convolution inputs
// ([convKernel − 1][convChannels], oldest first). Both start at zero; their size never grows.
class LinearAttentionState : public LayerState {
public:
    explicit LinearAttentionState(const GatedDeltaShape& shape);
    ~LinearAttentionState() override;
    size_t bytes() const override { return (recurrent.size() + conv.size()) * sizeof(float); }

    std::vector<float> recurrent;
    std::vector<float> conv;
};

namespace gated_delta {

// out[t][c] = silu(Σ_j weight[c][j] · in(t − (kernel − 1) + j)[c]), where inputs before the
// first row come from `state`, which is then advanced past the `tokens` rows of x.
void causalConvSilu(const float* x, float* out, int tokens, int channels, const float* weight, int kernel, float* state,
                    ThreadPool& pool);

// In place on the convolved rows [tokens][convChannels]: q and k of every key head scaled to
// unit RMS, then q by 1/keyDim and k by 1/sqrt(keyDim) (q ends at 1/sqrt(keyDim) of unit length).
void normalizeQueriesAndKeys(const GatedDeltaShape& shape, float* qkv, int tokens);

// The output norm of one value head: y ← rms_norm(y) · weight · silu(z).
void gatedRmsNorm(float* y, const float* z, const float* weight, int width, float eps);

// g and β of every token and value head from the a and b projections ([tokens][valueHeads]).
void gatesAndRates(const float* a, const float* b, const float* aLog, const float* dtBias, int tokens, int valueHeads,
                   float* g, float* beta);

// The recurrence over `tokens` tokens for every value head. qkv: the normalised rows
// [tokens][convChannels] (q | k | v); y: [tokens][valueHeads][valueDim].
void recurrence(const GatedDeltaShape& shape, float* state, const float* qkv, const float* g, const float* beta,
                int tokens, float* y, ThreadPool& pool);

// The per-layer weights a decoding step reads besides the projections.
struct GatedDeltaWeights {
    const float* conv = nullptr;    // [convChannels][convKernel]
    const float* aLog = nullptr;    // [valueHeads]
    const float* dtBias = nullptr;  // [valueHeads]
    const float* norm = nullptr;    // [valueDim], the gated RMSNorm's
};

// One decoding token for key head `kh` and the value heads that share it: their convolution
// channels (and convolution state), q/k normalisation, gates, recurrence and the gated RMSNorm
// rms_norm(y)·norm·silu(z). raw: the token's q|k|v projection; a, b: [valueHeads]; z, y:
// [valueHeads][valueDim]; scratch: convChannels floats. Key heads touch disjoint state, so a
// team runs them side by side.
void decodeKeyHead(const GatedDeltaShape& shape, int kh, const GatedDeltaWeights& w, LinearAttentionState& state,
                   const float* raw, const float* a, const float* b, const float* z, float eps, float* scratch,
                   float* y);

}  // namespace gated_delta
}  // namespace qx::runtime
