/*
 * Runs the gated delta-rule mixer in two ways that keep the same state. For many tokens,
 * causalConvSilu(), normalizeQueriesAndKeys() and gatesAndRates() prepare the whole batch for
 * recurrence(), and gatedRmsNorm() finishes a head's output; for a single token, decodeKeyHead()
 * does all of it for one key head and its value heads. Both paths use the same state layout, so
 * decoding can pick up where a prefill ended. The per-token state update itself is the active
 * kernel table's deltaRuleStep.
 */
#include "QXAI/Runtime/GatedDeltaNet.h"

#include "QXAI/Runtime/Kernels/Dispatch.h"
#include "QXAI/Runtime/Limits.h"
#include "QXAI/Runtime/Ops/Layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx::runtime {

// max() keeps a convKernel of 0 from turning into a huge size_t.
LinearAttentionState::LinearAttentionState(const GatedDeltaShape& s)
    : recurrent(size_t(s.valueHeads) * size_t(s.valueDim) * size_t(s.keyDim), 0.0f),
      conv(size_t(std::max(0, s.convKernel - 1)) * size_t(s.convChannels()), 0.0f) {
    limits::addActiveBytes(int64_t(bytes()));
}

// bytes() is computed again here, so both vectors must keep their size for the count to balance.
LinearAttentionState::~LinearAttentionState() {
    limits::addActiveBytes(-int64_t(bytes()));
}

namespace gated_delta {

namespace {

// v ← v / rms(v) · factor (the rms with eps 1e-6 inside the root).
void unitRms(float* v, int n, float factor) {
    rmsNorm(v, v, 1, n, nullptr, factor, 1e-6f);
}

}  // namespace

void gatedRmsNorm(float* y, const float* z, const float* weight, int width, float eps) {
    // Normalised before gating; the other way round, the norm would divide the gate's overall
    // scale out again.
    rmsNorm(y, y, 1, width, weight, 0.0f, eps);
    for (int j = 0; j < width; ++j) y[j] *= silu(z[j]);
}

// out must not overlap x, because later tokens still read earlier input rows. state is advanced
// inside each chunk, after its last token, and only in the chunk's own channels.
void causalConvSilu(const float* x, float* out, int tokens, int channels, const float* weight, int kernel, float* state,
                    ThreadPool& pool) {
    const int history = kernel - 1;
    // Channels are independent: each chunk walks its channels through every token.
    pool.parallelFor(size_t(channels), 256, [&](size_t c0, size_t c1) {
        const size_t span = c1 - c0;
        for (int t = 0; t < tokens; ++t) {
            float* o = out + size_t(t) * size_t(channels) + c0;
            for (size_t c = 0; c < span; ++c) o[c] = 0.0f;
            for (int j = 0; j < kernel; ++j) {
                // With kernel 4 and t = 1 the sources are -2, -1, 0, 1: state rows 1 and 2, then x
                // rows 0 and 1.
                const int source = t - history + j;  // < 0: from the state
                const float* in = source >= 0 ? x + size_t(source) * size_t(channels) + c0
                                              : state + size_t(history + source) * size_t(channels) + c0;
                for (size_t c = 0; c < span; ++c) o[c] += weight[(c0 + c) * size_t(kernel) + size_t(j)] * in[c];
            }
            for (size_t c = 0; c < span; ++c) o[c] = silu(o[c]);
        }
        // The newest `history` inputs of (state ++ x) become the state.
        for (int r = 0; r < history; ++r) {
            // Ascending r makes the shift work in place, as each kept row is copied from a later
            // one. With history 3 and one token, rows 1 and 2 move to 0 and 1, and x row 0 becomes
            // row 2.
            const int source = tokens - history + r;
            float* dst = state + size_t(r) * size_t(channels) + c0;
            if (source >= 0)
                std::memcpy(dst, x + size_t(source) * size_t(channels) + c0, sizeof(float) * span);
            else
                std::memcpy(dst, state + size_t(history + source) * size_t(channels) + c0, sizeof(float) * span);
        }
    });
}

void normalizeQueriesAndKeys(const GatedDeltaShape& s, float* qkv, int tokens) {
    const float qScale = 1.0f / float(s.keyDim);
    const float kScale = 1.0f / std::sqrt(float(s.keyDim));
    for (int t = 0; t < tokens; ++t) {
        float* row = qkv + size_t(t) * size_t(s.convChannels());
        // Parts 0 and 1 are q and k; v is left as it is. For keyDim 64 the factors are 1/64 and
        // 1/8, so k ends with a length of about 1 and q of about 1/8.
        for (int part = 0; part < 2; ++part)
            for (int h = 0; h < s.keyHeads; ++h)
                unitRms(row + size_t(part) * size_t(s.keyWidth()) + size_t(h) * size_t(s.keyDim), s.keyDim,
                        part == 0 ? qScale : kScale);
    }
}

void gatesAndRates(const float* a, const float* b, const float* aLog, const float* dtBias, int tokens, int valueHeads,
                   float* g, float* beta) {
    for (int t = 0; t < tokens; ++t)
        for (int h = 0; h < valueHeads; ++h) {
            const size_t i = size_t(t) * size_t(valueHeads) + size_t(h);
            const float u = a[i] + dtBias[h];
            // Above 20 softplus equals u to float precision, and the branch keeps exp(u) from
            // overflowing.
            const float softplus = u > 20.0f ? u : std::log1p(std::exp(u));
            // g stays between 0 and 1, so it can only keep or shrink the state: aLog 0 and u 0
            // give exp(-0.693) = 0.5.
            g[i] = std::exp(-std::exp(aLog[h]) * softplus);
            beta[i] = 1.0f / (1.0f + std::exp(-b[i]));
        }
}

namespace {

// One token on one head: the active kernel level's step (GatedDeltaNet's recurrence is the
// inner loop of both decoding and prefill of the linear-attention layers).
using StepFn = void (*)(float*, const float*, const float*, const float*, float, float, float*, int, int);

StepFn activeStep() {
    return kernels::activeTable().deltaRuleStep;
}

}  // namespace

void recurrence(const GatedDeltaShape& s, float* state, const float* qkv, const float* g, const float* beta, int tokens,
                float* y, ThreadPool& pool) {
    const int group = s.valueHeads / s.keyHeads;
    const size_t stride = size_t(s.convChannels());
    const size_t headState = size_t(s.valueDim) * size_t(s.keyDim);
    const StepFn step = activeStep();
    // A head's tokens depend on each other; heads do not.
    pool.parallelFor(size_t(s.valueHeads), 1, [&](size_t h0, size_t h1) {
        for (size_t h = h0; h < h1; ++h) {
            // Needs valueHeads to be a multiple of keyHeads. With 32 value heads and 16 key heads,
            // head 5 reads key head 2.
            const size_t kh = h / size_t(group);
            float* S = state + h * headState;
            for (int t = 0; t < tokens; ++t) {
                const float* row = qkv + size_t(t) * stride;
                const float* q = row + kh * size_t(s.keyDim);
                const float* k = row + size_t(s.keyWidth()) + kh * size_t(s.keyDim);
                const float* v = row + 2 * size_t(s.keyWidth()) + h * size_t(s.valueDim);
                const size_t gi = size_t(t) * size_t(s.valueHeads) + h;
                step(S, q, k, v, g[gi], beta[gi], y + size_t(t) * size_t(s.valueWidth()) + h * size_t(s.valueDim),
                     s.keyDim, s.valueDim);
            }
        }
    });
}

// Call once for each key head per token. scratch is indexed by absolute channel, so the heads can
// share one buffer. With 2 key heads, 4 value heads and both dims 8, kh 1 covers channels 8 to 15,
// 24 to 31 and 48 to 63.
void decodeKeyHead(const GatedDeltaShape& s, int kh, const GatedDeltaWeights& w, LinearAttentionState& state,
                   const float* raw, const float* a, const float* b, const float* z, float eps, float* scratch,
                   float* y) {
    const int history = s.convKernel - 1;
    const int channels = s.convChannels();
    const int group = s.valueHeads / s.keyHeads;
    // This head's channels: its q, its k, the v of its value heads.
    const struct {
        int begin, count;
    } spans[] = {
        {kh * s.keyDim, s.keyDim},
        {s.keyWidth() + kh * s.keyDim, s.keyDim},
        {2 * s.keyWidth() + kh * group * s.valueDim, group * s.valueDim},
    };
    for (const auto& span : spans) {
        for (int c = span.begin; c < span.begin + span.count; ++c) {
            const float* taps = w.conv + size_t(c) * size_t(s.convKernel);
            float acc = taps[history] * raw[c];
            for (int j = 0; j < history; ++j) acc += taps[j] * state.conv[size_t(j) * size_t(channels) + size_t(c)];
            scratch[c] = silu(acc);
            // Shifted only after acc is formed, or the oldest input would be lost before its use.
            for (int j = 0; j + 1 < history; ++j)
                state.conv[size_t(j) * size_t(channels) + size_t(c)] =
                    state.conv[size_t(j + 1) * size_t(channels) + size_t(c)];
            if (history > 0) state.conv[size_t(history - 1) * size_t(channels) + size_t(c)] = raw[c];
        }
    }
    float* q = scratch + spans[0].begin;
    float* k = scratch + spans[1].begin;
    unitRms(q, s.keyDim, 1.0f / float(s.keyDim));
    unitRms(k, s.keyDim, 1.0f / std::sqrt(float(s.keyDim)));
    const StepFn step = activeStep();
    const size_t headState = size_t(s.valueDim) * size_t(s.keyDim);
    for (int h = kh * group; h < (kh + 1) * group; ++h) {
        float g, beta;
        // The pointers are moved to head h, so a call for one token and one head computes just its
        // pair.
        gatesAndRates(a + h, b + h, w.aLog + h, w.dtBias + h, 1, 1, &g, &beta);
        float* yh = y + size_t(h) * size_t(s.valueDim);
        step(state.recurrent.data() + size_t(h) * headState, q, k, scratch + 2 * s.keyWidth() + h * s.valueDim, g, beta,
             yh, s.keyDim, s.valueDim);
        gatedRmsNorm(yh, z + size_t(h) * size_t(s.valueDim), w.norm, s.valueDim, eps);
    }
}

}  // namespace gated_delta
}  // namespace qx::runtime
