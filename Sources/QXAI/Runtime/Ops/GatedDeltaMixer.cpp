/*
 * Mixes tokens through a gated delta-rule recurrence, either a chunk at a time or one token per
 * call. Both forms take the same path: project h, run the causal convolution, update the recurrent
 * state, gate the result by z and project it out. They advance the same LinearAttentionState, so
 * tokens must arrive in sequence order, and a step can follow a chunk directly. The chunk form
 * finishes each stage for all tokens before the next, while the step form does the stages up to
 * the output projection head by head inside one job.
 */
#include "QXAI/Runtime/Ops/GatedDeltaMixer.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Ops/Residual.h"

#include <atomic>
#include <vector>

namespace qx::runtime {

void mixGatedDelta(const GatedDeltaMixerWeights& w, const GatedDeltaShape& d, float eps, LinearAttentionState& state,
                   const float* h, int n, float* out, ThreadPool& pool) {
    const int channels = d.convChannels();
    Buffer raw = BufferPool::shared().acquire(size_t(n) * size_t(channels));
    Buffer qkv = BufferPool::shared().acquire(size_t(n) * size_t(channels));
    Buffer z = BufferPool::shared().acquire(size_t(n) * size_t(d.valueWidth()));
    Buffer y = BufferPool::shared().acquire(size_t(n) * size_t(d.valueWidth()));
    // One allocation cut into four [n][valueHeads] arrays: a and b come from projections, g and
    // beta are computed from them.
    Buffer rates = BufferPool::shared().acquire(4 * size_t(n) * size_t(d.valueHeads));
    float* a = rates.data();
    float* b = a + size_t(n) * size_t(d.valueHeads);
    float* g = b + size_t(n) * size_t(d.valueHeads);
    float* beta = g + size_t(n) * size_t(d.valueHeads);

    Linear::forwardShared({{&w.qkv, raw.data()}, {&w.z, z.data()}, {&w.b, b}, {&w.a, a}}, h, n, pool);
    // Reads raw and writes qkv, with state.conv carrying the context from one call to the next.
    gated_delta::causalConvSilu(raw.data(), qkv.data(), n, channels, w.conv.data(), d.convKernel, state.conv.data(),
                                pool);
    // Must come before the recurrence, which reads these queries and keys from qkv.
    gated_delta::normalizeQueriesAndKeys(d, qkv.data(), n);
    gated_delta::gatesAndRates(a, b, w.aLog.data(), w.dtBias.data(), n, d.valueHeads, g, beta);
    gated_delta::recurrence(d, state.recurrent.data(), qkv.data(), g, beta, n, y.data(), pool);
    // Gated RMSNorm per value head: rms_norm(y) · weight · silu(z).
    const size_t heads = size_t(n) * size_t(d.valueHeads);
    // Tokens and value heads are flattened into one index: with 4 value heads, i = 5 is head 1 of
    // token 1.
    pool.parallelFor(heads, 64, [&](size_t h0, size_t h1) {
        for (size_t i = h0; i < h1; ++i)
            gated_delta::gatedRmsNorm(y.data() + i * size_t(d.valueDim), z.data() + i * size_t(d.valueDim),
                                      w.norm.data(), d.valueDim, eps);
    });
    w.out.forward(y.data(), n, out, pool);
}

void addGatedDeltaStep(const GatedDeltaMixerWeights& w, const GatedDeltaShape& d, float eps,
                       LinearAttentionState& state, const float* h, float* x, GatedDeltaStepScratch& t,
                       ThreadPool& pool) {
    // Grows a vector but never shrinks it, so later steps of the same size allocate nothing. Old
    // values stay in place, and every buffer has to be written before it is read.
    auto sized = [](std::vector<float>& v, int n) {
        if (v.size() < size_t(n)) v.resize(size_t(n));
        return v.data();
    };
    float* raw = sized(t.raw, d.convChannels());
    float* z = sized(t.z, d.valueWidth());
    float* a = sized(t.a, d.valueHeads);
    float* b = sized(t.b, d.valueHeads);
    float* conv = sized(t.conv, d.convChannels());
    float* y = sized(t.y, d.valueWidth());
    float* out = sized(t.out, w.out.outFeatures());
    w.qkv.prepare(h, t.prepared);
    // Reuses the input prepared for qkv when the layer accepts it. Otherwise the layer gets its
    // own slot, since all four references stay in use throughout the job.
    auto preparedFor = [&](const Linear& layer, kernels::PreparedInput& own) -> const kernels::PreparedInput& {
        if (layer.canSharePreparation(w.qkv)) return t.prepared;
        layer.prepare(h, own);
        return own;
    };
    const kernels::PreparedInput& inQkv = t.prepared;
    const kernels::PreparedInput& inZ = preparedFor(w.z, t.preparedZ);
    const kernels::PreparedInput& inB = preparedFor(w.b, t.preparedB);
    const kernels::PreparedInput& inA = preparedFor(w.a, t.preparedA);
    const gated_delta::GatedDeltaWeights weights{w.conv.data(), w.aLog.data(), w.dtBias.data(), w.norm.data()};
    // Value heads served by one key head: 8 value heads over 4 key heads give 2.
    const int group = d.valueHeads / d.keyHeads;
    // One job: each key head projects its own rows (its q and k, the v, z, a and b of its value
    // heads) and runs its recurrence, so no barrier sits between the two. A head's rows are cut
    // into parts that threads take one at a time, and the thread that ends a head's last part
    // runs its recurrence: a slow thread holds up a part, not a head.
    constexpr int kParts = 4;
    // Built anew for each step, so every head's count starts at zero.
    std::vector<std::atomic<int>> partsDone(size_t(d.keyHeads));
    pool.parallelFor(
        size_t(d.keyHeads) * kParts, 1,
        [&](size_t u0, size_t u1) {
            for (size_t u = u0; u < u1; ++u) {
                // With 4 parts, u = 13 is part 1 of key head 3.
                const int kh = int(u / kParts), part = int(u % kParts);
                auto rowsOf = [&](const Linear& layer, const kernels::PreparedInput& in, float* rows, int begin,
                                  int count) {
                    // Neighbouring parts use the same rounded boundary, so rows are neither
                    // skipped nor repeated: 6 rows split as [0, 1), [1, 3), [3, 4), [4, 6). With
                    // fewer than 4 rows some parts are empty but still count as done.
                    layer.rows(in, rows, begin + count * part / kParts, begin + count * (part + 1) / kParts);
                };
                // raw holds all q rows, then all k rows, then v from 2 * keyWidth, hence three
                // separate ranges for each head.
                rowsOf(w.qkv, inQkv, raw, kh * d.keyDim, d.keyDim);
                rowsOf(w.qkv, inQkv, raw, d.keyWidth() + kh * d.keyDim, d.keyDim);
                rowsOf(w.qkv, inQkv, raw, 2 * d.keyWidth() + kh * group * d.valueDim, group * d.valueDim);
                rowsOf(w.z, inZ, z, kh * group * d.valueDim, group * d.valueDim);
                rowsOf(w.b, inB, b, kh * group, group);
                rowsOf(w.a, inA, a, kh * group, group);
                // acq_rel: the last part sees the rows the other parts wrote.
                if (partsDone[size_t(kh)].fetch_add(1, std::memory_order_acq_rel) + 1 == kParts)
                    gated_delta::decodeKeyHead(d, kh, weights, state, raw, a, b, z, eps, conv, y);
            }
        },
        ThreadPool::decodeThreads());
    // y is complete only after the job has ended, and t.prepared, passed again here, is no longer
    // being read as inQkv by then.
    addProjectedStep(w.out, y, x, out, t.prepared, pool);
}

}  // namespace qx::runtime
