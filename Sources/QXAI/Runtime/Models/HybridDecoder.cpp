/*
 * Loads a stack of mixed full-attention and linear-attention layers and runs token chunks through
 * it. load() reads the config, embedding, head, final norm and layer weights; chunk() embeds the
 * tokens and passes them through the layers, each adding its mixer output and then its MLP output
 * to the running rows in x. A chunk of one token goes to decodeStep(), which does the same work
 * with scratch kept in the model, while longer chunks borrow pooled buffers. Layer i keeps its
 * history in seq.layers[i], and seq.length moves on after the last layer, since the attention
 * layers share the same past.
 */
#include "QXAI/Runtime/Models/HybridDecoder.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/GatedDeltaNet.h"
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Models/DecoderBase.h"
#include "QXAI/Runtime/Models/KVCache.h"
#include "QXAI/Runtime/Ops/Attention.h"
#include "QXAI/Runtime/Ops/GatedDeltaMixer.h"
#include "QXAI/Runtime/Ops/HeadRows.h"
#include "QXAI/Runtime/Ops/Residual.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/Ops/Rotary.h"
#include "QXAI/Runtime/Ops/SwiGlu.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"
#include "QXAI/Runtime/Weights/HybridConfig.h"
#include "QXAI/Runtime/Weights/TensorUse.h"

#include <algorithm>
#include <cmath>

namespace qx::runtime {

namespace {

struct HybridLayer {
    // Decides which weights loadLayer() fills, which state newSequence() creates and which branch
    // a forward takes, so it must be set before loading and stay fixed: the casts of
    // seq.layers[li] rely on it.
    bool linear = false;
    std::vector<float> inputNorm, postNorm;
    Linear gate, up, down;
    GatedDeltaMixerWeights delta;  // linear attention
    // Full attention.
    Linear q, k, v, o;
    std::vector<float> qNorm, kNorm;
};

class HybridDecoder final : public DecoderBase {
public:
    HybridConfig config;
    Rotary rotary;
    std::vector<HybridLayer> layers;

    std::unique_ptr<Sequence> newSequence() const override {
        auto seq = std::make_unique<Sequence>();
        for (const HybridLayer& L : layers) {
            if (L.linear)
                seq->layers.push_back(std::make_unique<LinearAttentionState>(config.delta));
            else
                seq->layers.push_back(std::make_unique<KVCache>(config.block.kvHeads, config.block.headDim));
        }
        return seq;
    }

private:
    size_t layerCount() const override { return layers.size(); }

    Status chunk(Sequence& seq, const Chunk& c) override {
        ThreadPool& pool = ThreadPool::shared();
        const BlockShape& s = config.block;
        const int n = int(c.tokens.size());
        // Rows already in the caches, used as the cache row of the first new token; the rotary
        // position comes separately from c.positions and may differ.
        const int past = seq.length;
        const size_t nh = size_t(n) * size_t(s.hidden);
        if (n == 1) {
            // One token: the decoding step, its jobs fused for the team.
            step.x.resize(size_t(s.hidden));
            embedTokens(c, step.x.data());
            return decodeStep(seq, c.positions[0], c.lastLogits, pool);
        }
        Buffer x = BufferPool::shared().acquire(nh);
        Buffer h = BufferPool::shared().acquire(nh);
        Buffer mixed = BufferPool::shared().acquire(nh);
        Buffer g = BufferPool::shared().acquire(size_t(n) * size_t(s.intermediate));
        Buffer u = BufferPool::shared().acquire(size_t(n) * size_t(s.intermediate));
        embedTokens(c, x.data());

        for (size_t li = 0; li < layers.size(); ++li) {
            const HybridLayer& L = layers[li];
            rmsNorm(x.data(), h.data(), n, s.hidden, L.inputNorm.data(), 0.0f, s.eps);
            if (L.linear) {
                mixGatedDelta(L.delta, config.delta, s.eps, static_cast<LinearAttentionState&>(*seq.layers[li]),
                              h.data(), n, mixed.data(), pool);
            } else if (auto st = fullAttention(L, static_cast<KVCache&>(*seq.layers[li]), h.data(), n, past,
                                               c.positions.data(), mixed.data(), pool);
                       !st) {
                return st;
            }
            addResidual(x.data(), mixed.data(), nh);

            rmsNorm(x.data(), h.data(), n, s.hidden, L.postNorm.data(), 0.0f, s.eps);
            addSwiGlu(L.gate, L.up, L.down, h.data(), n, g.data(), u.data(), x.data(), pool);
        }
        seq.length = past + n;
        // Just the last row goes through the final norm and head: with n = 3 and hidden 1024 it
        // starts at float 2048. h is free by now and serves as scratch; a null lastLogits skips
        // this work.
        if (c.lastLogits) finalLogits(x.data() + size_t(n - 1) * size_t(s.hidden), h.data(), s.eps, c.lastLogits, pool);
        return {};
    }

    // Scratch of the decoding step, kept between steps (one forward at a time per model).
    struct StepScratch {
        std::vector<float> x, h, out, gate, up, qg, q, att, cosSin;
        kernels::PreparedInput prepared;
        GatedDeltaStepScratch delta;
    };
    StepScratch step;

    // Grows a vector but does not shrink or clear it, so old values remain until overwritten. A
    // returned pointer holds until a later call needs more room in the same vector; decodeStep()
    // keeps h, out and cosSin across layers, which works because no layer resizes those three.
    static float* sized(std::vector<float>& v, int n) {
        if (v.size() < size_t(n)) v.resize(size_t(n));
        return v.data();
    }

    // Runs one token whose embedding chunk() has already put in step.x. The step helpers add their
    // results straight into t.x, so there is no separate addResidual() as in chunk().
    Status decodeStep(Sequence& seq, const PositionId& position, float* lastLogits, ThreadPool& pool) {
        const BlockShape& s = config.block;
        StepScratch& t = step;
        float* h = sized(t.h, s.hidden);
        // Shared scratch for the attention output projection and the MLP, hence the larger of the
        // two widths.
        float* out = sized(t.out, std::max(s.hidden, s.intermediate));
        float* cosSin = sized(t.cosSin, 2 * rotary.pairs());
        rotary.angles(position, cosSin);  // one position: shared by every attention layer
        const int past = seq.length;
        for (size_t li = 0; li < layers.size(); ++li) {
            const HybridLayer& L = layers[li];
            rmsNorm(t.x.data(), h, 1, s.hidden, L.inputNorm.data(), 0.0f, s.eps);
            if (L.linear) {
                addGatedDeltaStep(L.delta, config.delta, s.eps, static_cast<LinearAttentionState&>(*seq.layers[li]), h,
                                  t.x.data(), t.delta, pool);
            } else if (auto st = attentionStep(L, static_cast<KVCache&>(*seq.layers[li]), h, past, cosSin, out, pool);
                       !st) {
                return st;
            }
            rmsNorm(t.x.data(), h, 1, s.hidden, L.postNorm.data(), 0.0f, s.eps);
            addSwiGluStep(L.gate, L.up, L.down, h, t.x.data(), sized(t.gate, s.intermediate),
                          sized(t.up, s.intermediate), out, t.prepared, pool);
        }
        seq.length = past + 1;
        if (lastLogits) finalLogits(t.x.data(), h, s.eps, lastLogits, pool);
        return {};
    }

    // What both forms of full attention share after the projections: per-head q/k norms, the
    // rotary turn, the cache, attention with the output gate (the second half of each head's
    // q_proj rows).
    AttentionCall attentionCall(const float* qg, const float* q, const KVCache& cache, int n, int past,
                                float* att) const {
        // Must be built after the new keys and values are in the cache, because it points at row 0
        // and counts past + n rows. With past = 10 and n = 3 there are 13 keys, and the query
        // offset of 10 lets the first query see keys 0 to 10 and the last 0 to 12. A later
        // reserve() may move the cache, so the call must be used before that.
        const BlockShape& s = config.block;
        const int width = s.heads * s.headDim;
        const int projected = config.outputGate ? 2 * width : width;
        // Floats from one head's block to the next. With 64 per head and the gate on, head 0 has
        // its query at 0 to 63 and its gate at 64 to 127, and head 1 starts at 128; so the gate
        // rows begin at qg + 64 and step by 128. With the gate off the step is 64 and the gate
        // pointer is null.
        const int per = config.outputGate ? 2 * s.headDim : s.headDim;
        return {.q = q,
                .k = cache.keys(0),
                .v = cache.values(0),
                .out = att,
                .queries = n,
                .keys = past + n,
                .heads = s.heads,
                .kvHeads = s.kvHeads,
                .headDim = s.headDim,
                .scale = 1.0f / std::sqrt(float(s.headDim)),
                .mask = {.causal = true, .queryOffset = past},
                .gate = {.rows = config.outputGate ? qg + s.headDim : nullptr,
                         .tokenStride = size_t(projected),
                         .headStride = size_t(per)}};
    }

    // Handles one token and writes its key and value straight into cache row past, where
    // fullAttention() fills temporary buffers and copies them in. The projected result is added to
    // t.x, not handed back in a buffer.
    Status attentionStep(const HybridLayer& L, KVCache& cache, const float* h, int past, const float* cosSin,
                         float* scratch, ThreadPool& pool) {
        const BlockShape& s = config.block;
        StepScratch& t = step;
        // Comes before keys(past) and values(past) because growth can move the arrays and leave
        // such pointers dangling.
        if (auto st = cache.reserve(past + 1); !st) return st;
        const int width = s.heads * s.headDim;
        const int projected = config.outputGate ? 2 * width : width;
        float* qg = sized(t.qg, projected);
        float* q = sized(t.q, width);
        float* att = sized(t.att, width);
        float* kNew = cache.keys(past);
        float* vNew = cache.values(past);
        Linear::forwardShared({{&L.q, qg}, {&L.k, kNew}, {&L.v, vNew}}, h, 1, pool);
        // Normalises in place, one head per row, before the rotary turn; the cache therefore holds
        // keys ready for use, and later steps do not turn them again. Values get neither
        // treatment.
        rmsNorm(kNew, kNew, s.kvHeads, s.headDim, L.kNorm.data(), 0.0f, s.eps);
        rotary.apply(kNew, 1, s.kvHeads, cosSin);
        splitQueries(qg, 1, s.heads, s.headDim, config.outputGate ? 2 * s.headDim : s.headDim, projected, q);
        rmsNorm(q, q, s.heads, s.headDim, L.qNorm.data(), 0.0f, s.eps);
        rotary.apply(q, 1, s.heads, cosSin);
        attend(attentionCall(qg, q, cache, 1, past, att), pool);
        addProjectedStep(L.o, att, t.x.data(), scratch, t.prepared, pool);
        return {};
    }

    Status fullAttention(const HybridLayer& L, KVCache& cache, const float* h, int n, int past,
                         const PositionId* positions, float* out, ThreadPool& pool) const {
        const BlockShape& s = config.block;
        if (auto st = cache.reserve(past + n); !st) return st;
        const int width = s.heads * s.headDim, kvWidth = s.kvHeads * s.headDim;
        const int projected = config.outputGate ? 2 * width : width;
        Buffer qg = BufferPool::shared().acquire(size_t(n) * size_t(projected));
        Buffer q = BufferPool::shared().acquire(size_t(n) * size_t(width));
        Buffer kv = BufferPool::shared().acquire(2 * size_t(n) * size_t(kvWidth));
        Buffer att = BufferPool::shared().acquire(size_t(n) * size_t(width));
        float* kNew = kv.data();
        float* vNew = kv.data() + size_t(n) * size_t(kvWidth);
        Linear::forwardShared({{&L.q, qg.data()}, {&L.k, kNew}, {&L.v, vNew}}, h, n, pool);
        // Each head's projection holds its query, then its gate.
        splitQueries(qg.data(), n, s.heads, s.headDim, config.outputGate ? 2 * s.headDim : s.headDim, projected,
                     q.data());
        rmsNorm(q.data(), q.data(), n * s.heads, s.headDim, L.qNorm.data(), 0.0f, s.eps);
        rmsNorm(kNew, kNew, n * s.kvHeads, s.headDim, L.kNorm.data(), 0.0f, s.eps);
        rotary.apply(q.data(), n, s.heads, positions);
        rotary.apply(kNew, n, s.kvHeads, positions);
        // Follows the norm and the turn, because the cache keeps finished keys, and precedes
        // attend(), which reads old and new rows alike from the cache.
        cache.append(past, n, kNew, vNew);
        attend(attentionCall(qg.data(), q.data(), cache, n, past, att.data()), pool);
        L.o.forward(att.data(), n, out, pool);
        return {};
    }
};

Status loadLayer(TensorUse& use, const std::string& l, const HybridConfig& c, HybridLayer& L, size_t& bytes) {
    const BlockShape& s = c.block;
    auto linear = [&](Linear& into, const std::string& name, int in, int out) -> Status {
        if (auto st = take(use.linear(l + name, in, out), into); !st) return st;
        into.allowInt8Prefill(true);  // a generative answer absorbs the int8 rounding of prompt rows
        bytes += into.weightBytes();
        return {};
    };
    auto vector = [&](std::vector<float>& into, const std::string& name, int64_t size) {
        return take(use.vector(l + name, size), into);
    };
    if (auto st = vector(L.inputNorm, "input_layernorm.weight", s.hidden); !st) return st;
    if (auto st = vector(L.postNorm, "post_attention_layernorm.weight", s.hidden); !st) return st;
    if (auto st = linear(L.gate, "mlp.gate_proj", s.hidden, s.intermediate); !st) return st;
    if (auto st = linear(L.up, "mlp.up_proj", s.hidden, s.intermediate); !st) return st;
    if (auto st = linear(L.down, "mlp.down_proj", s.intermediate, s.hidden); !st) return st;
    if (L.linear) {
        const GatedDeltaShape& d = c.delta;
        if (auto st = linear(L.delta.qkv, "linear_attn.in_proj_qkv", s.hidden, d.convChannels()); !st) return st;
        if (auto st = linear(L.delta.z, "linear_attn.in_proj_z", s.hidden, d.valueWidth()); !st) return st;
        if (auto st = linear(L.delta.b, "linear_attn.in_proj_b", s.hidden, d.valueHeads); !st) return st;
        if (auto st = linear(L.delta.a, "linear_attn.in_proj_a", s.hidden, d.valueHeads); !st) return st;
        if (auto st = linear(L.delta.out, "linear_attn.out_proj", d.valueWidth(), s.hidden); !st) return st;
        // [channels, kernel, 1] as converted, [channels, 1, kernel] as trained: both hold the
        // kernel taps of a channel side by side.
        if (auto st = vector(L.delta.conv, "linear_attn.conv1d.weight", int64_t(d.convChannels()) * d.convKernel); !st)
            return st;
        if (auto st = vector(L.delta.aLog, "linear_attn.A_log", d.valueHeads); !st) return st;
        if (auto st = vector(L.delta.dtBias, "linear_attn.dt_bias", d.valueHeads); !st) return st;
        if (auto st = vector(L.delta.norm, "linear_attn.norm.weight", d.valueDim); !st) return st;
    } else {
        // heads * headDim need not equal hidden, so q_proj and o_proj convert between the two
        // widths; the gate doubles the q_proj output but not the o_proj input.
        const int width = s.heads * s.headDim;
        if (auto st = linear(L.q, "self_attn.q_proj", s.hidden, c.outputGate ? 2 * width : width); !st) return st;
        if (auto st = linear(L.k, "self_attn.k_proj", s.hidden, s.kvHeads * s.headDim); !st) return st;
        if (auto st = linear(L.v, "self_attn.v_proj", s.hidden, s.kvHeads * s.headDim); !st) return st;
        if (auto st = linear(L.o, "self_attn.o_proj", width, s.hidden); !st) return st;
        if (auto st = vector(L.qNorm, "self_attn.q_norm.weight", s.headDim); !st) return st;
        if (auto st = vector(L.kNorm, "self_attn.k_norm.weight", s.headDim); !st) return st;
    }
    return {};
}

Result<std::unique_ptr<HybridDecoder>> load(const ModelFolder& f, TensorUse& use) {
    auto config = readHybridConfig(f);
    if (!config) return config.error();
    auto m = std::make_unique<HybridDecoder>();
    m->config = *config;
    m->mappings = f.tensors().mappings();
    const BlockShape& s = m->config.block;
    m->rotary = Rotary::multimodal(s.headDim, m->config.rotaryDims, m->config.ropeTheta, m->config.sections,
                                   m->config.interleaved);

    const std::string& p = f.prefix();
    // The row count is left open with -1 and read back as the vocabulary size.
    if (auto st = take(use.linear(p + "embed_tokens", s.hidden, -1), m->embedding); !st) return st.error();
    m->vocab = m->embedding.outFeatures();
    // An untied head brings its own output size, which then replaces the embedding's as vocab; a
    // tied model leaves head unset.
    if (!m->config.tied) {
        Linear head;
        if (auto st = take(use.linear(outputHeadName(p), s.hidden, -1), head); !st) return st.error();
        m->vocab = head.outFeatures();
        m->head = std::move(head);
    }
    if (auto st = take(use.vector(p + "norm.weight", s.hidden), m->finalNorm); !st) return st.error();
    m->bytes = m->embeddingAndHeadBytes();
    for (int64_t i = 0; i < s.layers; ++i) {
        HybridLayer L;
        // Set ahead of loadLayer(), which branches on it; linearLayer needs an entry for each of
        // the s.layers layers.
        L.linear = m->config.linearLayer[size_t(i)];
        if (auto st = loadLayer(use, p + "layers." + std::to_string(i) + ".", m->config, L, m->bytes); !st)
            return st.error();
        m->layers.push_back(std::move(L));
    }
    return m;
}

}  // namespace

Result<std::unique_ptr<LanguageModel>> loadHybridDecoder(const ModelFolder& folder) {
    TensorUse use(folder.tensors(), folder.quantization());
    auto m = load(folder, use);
    if (!m) return m.error();
    return std::unique_ptr<LanguageModel>(std::move(*m));
}

// Collects the names by way of load() itself, so the set follows the loader's branches on the
// config, such as the layer kinds and the tied head.
Result<std::set<std::string>> hybridDecoderTensors(const ModelFolder& folder) {
    return tensorsReadBy(folder, load);
}

}  // namespace qx::runtime
