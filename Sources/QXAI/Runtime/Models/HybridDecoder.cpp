#include "QXAI/Runtime/Models/HybridDecoder.h"

#include "QXAI/Runtime/Kernels.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/GatedDeltaNet.h"
#include "QXAI/Runtime/Models/DecoderBase.h"
#include "QXAI/Runtime/Models/DenseDecoder.h"
#include "QXAI/Runtime/Ops/Layers.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"
#include "QXAI/Runtime/Weights/ConfigReader.h"
#include "QXAI/Runtime/Weights/TensorUse.h"
#include "QXCore/DotProduct.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

namespace qx::runtime {

namespace {

struct HybridConfig {
    BlockShape block;
    std::vector<bool> linearLayer;  // per layer: linear attention (else full attention)
    GatedDeltaShape delta;
    bool outputGate = true;
    int rotaryDims = 0;
    double ropeTheta = 10000.0;
    std::array<int, 3> sections{0, 0, 0};
    bool interleaved = false;
    bool tied = true;
};

// The text config read and checked: layer kinds, the linear attention's shape, rotary settings.
Result<HybridConfig> readConfig(const ModelFolder& f) {
    const Error invalid("Configurazione del modello non valida");
    HybridConfig c;
    auto block = readBlockShape(f);
    if (!block) return block.error();
    c.block = *block;

    const nlohmann::json& text = f.textConfig();
    ConfigReader settings = f.settings();
    auto types = text.find("layer_types");
    if (types != text.end()) {
        if (!types->is_array() || int64_t(types->size()) != c.block.layers) return invalid;
        for (const auto& t : *types) {
            if (!t.is_string()) return invalid;
            const std::string kind = t.get<std::string>();
            if (kind != "linear_attention" && kind != "full_attention") return invalid;
            c.linearLayer.push_back(kind == "linear_attention");
        }
    } else {
        const int64_t interval = settings.integer("full_attention_interval", 4, 1, 1024);
        for (int64_t i = 0; i < c.block.layers; ++i) c.linearLayer.push_back((i + 1) % interval != 0);
    }

    const int64_t keyHeads = settings.integer("linear_num_key_heads", 1, 1024);
    const int64_t valueHeads = settings.integer("linear_num_value_heads", 1, 4096);
    const int64_t keyDim = settings.integer("linear_key_head_dim", 1, 1024);
    const int64_t valueDim = settings.integer("linear_value_head_dim", 1, 1024);
    const int64_t kernel = settings.integer("linear_conv_kernel_dim", 1, 16);
    if (valueHeads % keyHeads != 0) settings.refuse("linear_num_value_heads");
    c.delta = {int(keyHeads), int(valueHeads), int(keyDim), int(valueDim), int(kernel)};
    c.outputGate = settings.flag("attn_output_gate", true);

    // Rotary settings live in "rope_parameters" (or the older "rope_scaling"), else beside the sizes.
    const nlohmann::json* rope = &text;
    for (const char* key : {"rope_parameters", "rope_scaling"}) {
        auto it = text.find(key);
        if (it != text.end() && it->is_object()) {
            rope = &*it;
            break;
        }
    }
    ConfigReader ropeSettings(*rope);
    c.ropeTheta = ropeSettings.number("rope_theta", settings.number("rope_theta", 10000.0, 1.0, 1e12), 1.0, 1e12);
    const double partial =
        ropeSettings.number("partial_rotary_factor", settings.number("partial_rotary_factor", 1.0, 0.0, 1.0), 0.0, 1.0);
    if (auto st = ropeSettings.status(); !st) return st.error();
    c.rotaryDims = int(std::lround(partial * c.block.headDim));
    c.rotaryDims -= c.rotaryDims % 2;
    if (c.ropeTheta <= 1.0 || c.rotaryDims <= 0 || c.rotaryDims > c.block.headDim) return invalid;
    auto sections = rope->find("mrope_section");
    if (sections != rope->end()) {
        if (!sections->is_array() || sections->size() != 3) return invalid;
        int total = 0;
        for (size_t i = 0; i < 3; ++i) {
            if (!(*sections)[i].is_number_integer() || (*sections)[i].get<int64_t>() < 0) return invalid;
            c.sections[i] = int((*sections)[i].get<int64_t>());
            total += c.sections[i];
        }
        if (total > c.rotaryDims / 2) return invalid;
        auto inter = rope->find("mrope_interleaved");
        c.interleaved = inter != rope->end() && inter->is_boolean() && inter->get<bool>();
    }
    // The text config's own setting wins; else the top level's; else tied, as the hub ships it.
    ConfigReader top(f.config());
    c.tied = settings.flag("tie_word_embeddings", top.flag("tie_word_embeddings", true));
    if (auto st = top.status(); !st) return st.error();
    if (auto st = settings.status(); !st) return st.error();
    return c;
}

struct HybridLayer {
    bool linear = false;
    std::vector<float> inputNorm, postNorm;
    Linear gate, up, down;
    // Linear attention.
    Linear qkv, z, b, a, out;
    std::vector<float> conv, aLog, dtBias, norm;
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
                linearAttention(L, static_cast<LinearAttentionState&>(*seq.layers[li]), h.data(), n, mixed.data(),
                                pool);
            } else if (auto st = fullAttention(L, static_cast<KVCache&>(*seq.layers[li]), h.data(), n, past,
                                               c.positions.data(), mixed.data(), pool);
                       !st) {
                return st;
            }
            for (size_t i = 0; i < nh; ++i) x[i] += mixed[i];

            rmsNorm(x.data(), h.data(), n, s.hidden, L.postNorm.data(), 0.0f, s.eps);
            addSwiGlu(L.gate, L.up, L.down, h.data(), n, g.data(), u.data(), x.data(), pool);
        }
        seq.length = past + n;
        if (c.lastLogits) finalLogits(x.data() + size_t(n - 1) * size_t(s.hidden), h.data(), s.eps, c.lastLogits, pool);
        return {};
    }

    // Scratch of the decoding step, kept between steps (one forward at a time per model).
    struct StepScratch {
        std::vector<float> x, h, raw, z, a, b, conv, y, out, gate, up, qg, q, k, v, att, cosSin;
        kernels::PreparedInput prepared, preparedZ, preparedB, preparedA;
    };
    StepScratch step;

    // Rows [0, W.outFeatures()) of W·in added to `residual`, each chunk adding its own rows.
    static void addProjection(const Linear& W, const float* in, float* residual, float* scratch,
                              kernels::PreparedInput& prep, ThreadPool& pool) {
        W.prepare(in, prep);
        const kernels::PreparedInput& ready = prep;
        pool.parallelFor(
            size_t(W.outFeatures()), W.rowGrain(),
            [&](size_t r0, size_t r1) {
                W.rows(ready, scratch, int(r0), int(r1));
                for (size_t r = r0; r < r1; ++r) residual[r] += scratch[r];
            },
            ThreadPool::decodeThreads());
    }

    Status decodeStep(Sequence& seq, const PositionId& position, float* lastLogits, ThreadPool& pool) {
        const BlockShape& s = config.block;
        const GatedDeltaShape& d = config.delta;
        const unsigned team = ThreadPool::decodeThreads();
        StepScratch& t = step;
        const int width = s.heads * s.headDim;
        const int projected = config.outputGate ? 2 * width : width;
        auto sized = [](std::vector<float>& v, int n) {
            if (v.size() < size_t(n)) v.resize(size_t(n));
            return v.data();
        };
        float* h = sized(t.h, s.hidden);
        float* out = sized(t.out, std::max(s.hidden, s.intermediate));
        float* cosSin = sized(t.cosSin, 2 * rotary.pairs());
        rotary.angles(position, cosSin);  // one position: shared by every attention layer
        const int past = seq.length;
        for (size_t li = 0; li < layers.size(); ++li) {
            const HybridLayer& L = layers[li];
            rmsNorm(t.x.data(), h, 1, s.hidden, L.inputNorm.data(), 0.0f, s.eps);
            if (L.linear) {
                auto& state = static_cast<LinearAttentionState&>(*seq.layers[li]);
                float* raw = sized(t.raw, d.convChannels());
                float* z = sized(t.z, d.valueWidth());
                float* a = sized(t.a, d.valueHeads);
                float* b = sized(t.b, d.valueHeads);
                float* conv = sized(t.conv, d.convChannels());
                float* y = sized(t.y, d.valueWidth());
                // One job: each key head projects its own rows (its q and k, the v, z, a and b of
                // its value heads) and runs its recurrence, so no barrier sits between the two.
                // A head's rows are cut into parts that threads take one at a time, and the
                // thread that ends a head's last part runs its recurrence: a slow thread holds
                // up a part, not a head.
                L.qkv.prepare(h, t.prepared);
                auto preparedFor = [&](const Linear& layer,
                                       kernels::PreparedInput& own) -> const kernels::PreparedInput& {
                    if (layer.canSharePreparation(L.qkv)) return t.prepared;
                    layer.prepare(h, own);
                    return own;
                };
                const kernels::PreparedInput& inQkv = t.prepared;
                const kernels::PreparedInput& inZ = preparedFor(L.z, t.preparedZ);
                const kernels::PreparedInput& inB = preparedFor(L.b, t.preparedB);
                const kernels::PreparedInput& inA = preparedFor(L.a, t.preparedA);
                const gated_delta::GatedDeltaWeights w{L.conv.data(), L.aLog.data(), L.dtBias.data(), L.norm.data()};
                const int group = d.valueHeads / d.keyHeads;
                constexpr int kParts = 4;
                std::vector<std::atomic<int>> partsDone(size_t(d.keyHeads));
                pool.parallelFor(
                    size_t(d.keyHeads) * kParts, 1,
                    [&](size_t u0, size_t u1) {
                        for (size_t u = u0; u < u1; ++u) {
                            const int kh = int(u / kParts), part = int(u % kParts);
                            auto rowsOf = [&](const Linear& layer, const kernels::PreparedInput& in, float* out,
                                              int begin, int count) {
                                layer.rows(in, out, begin + count * part / kParts,
                                           begin + count * (part + 1) / kParts);
                            };
                            rowsOf(L.qkv, inQkv, raw, kh * d.keyDim, d.keyDim);
                            rowsOf(L.qkv, inQkv, raw, d.keyWidth() + kh * d.keyDim, d.keyDim);
                            rowsOf(L.qkv, inQkv, raw, 2 * d.keyWidth() + kh * group * d.valueDim, group * d.valueDim);
                            rowsOf(L.z, inZ, z, kh * group * d.valueDim, group * d.valueDim);
                            rowsOf(L.b, inB, b, kh * group, group);
                            rowsOf(L.a, inA, a, kh * group, group);
                            // acq_rel: the last part sees the rows the other parts wrote.
                            if (partsDone[size_t(kh)].fetch_add(1, std::memory_order_acq_rel) + 1 == kParts)
                                gated_delta::decodeKeyHead(d, kh, w, state, raw, a, b, z, s.eps, conv, y);
                        }
                    },
                    team);
                addProjection(L.out, y, t.x.data(), out, t.prepared, pool);
            } else {
                auto& cache = static_cast<KVCache&>(*seq.layers[li]);
                if (auto st = cache.reserve(past + 1); !st) return st;
                float* qg = sized(t.qg, projected);
                float* q = sized(t.q, width);
                float* att = sized(t.att, width);
                float* kNew = cache.keys(past);
                float* vNew = cache.values(past);
                Linear::forwardShared({{&L.q, qg}, {&L.k, kNew}, {&L.v, vNew}}, h, 1, pool);
                rmsNorm(kNew, kNew, s.kvHeads, s.headDim, L.kNorm.data(), 0.0f, s.eps);
                for (int kh = 0; kh < s.kvHeads; ++kh) rotary.rotate(kNew + size_t(kh) * size_t(s.headDim), cosSin);
                const int per = config.outputGate ? 2 * s.headDim : s.headDim;
                splitQueries(qg, 1, s.heads, s.headDim, per, projected, q);
                rmsNorm(q, q, s.heads, s.headDim, L.qNorm.data(), 0.0f, s.eps);
                for (int hd = 0; hd < s.heads; ++hd) rotary.rotate(q + size_t(hd) * size_t(s.headDim), cosSin);
                AttentionMask mask;
                mask.causal = true;
                mask.queryOffset = past;
                attention(q, 1, s.heads, cache.keys(0), cache.values(0), past + 1, s.kvHeads, s.headDim,
                          1.0f / std::sqrt(float(s.headDim)), mask, att, pool);
                if (config.outputGate)
                    applyOutputGate(att, 1, s.heads, s.headDim, qg + s.headDim, size_t(projected), size_t(per));
                addProjection(L.o, att, t.x.data(), out, t.prepared, pool);
            }

            // The MLP: gate and up rows of a chunk side by side, SiLU·up in the same chunk.
            rmsNorm(t.x.data(), h, 1, s.hidden, L.postNorm.data(), 0.0f, s.eps);
            float* gate = sized(t.gate, s.intermediate);
            float* up = sized(t.up, s.intermediate);
            thread_local kernels::PreparedInput upPrepared;
            L.gate.prepare(h, t.prepared);
            const bool shared = L.gate.canSharePreparation(L.up);
            if (!shared) L.up.prepare(h, upPrepared);
            const kernels::PreparedInput& gateIn = t.prepared;
            const kernels::PreparedInput& upIn = shared ? t.prepared : upPrepared;
            pool.parallelFor(
                size_t(s.intermediate), std::max(L.gate.rowGrain(), L.up.rowGrain()) / 2,
                [&](size_t r0, size_t r1) {
                    L.gate.rows(gateIn, gate, int(r0), int(r1));
                    L.up.rows(upIn, up, int(r0), int(r1));
                    for (size_t r = r0; r < r1; ++r) gate[r] = silu(gate[r]) * up[r];
                },
                team);
            addProjection(L.down, gate, t.x.data(), out, t.prepared, pool);
        }
        seq.length = past + 1;
        if (lastLogits) finalLogits(t.x.data(), h, s.eps, lastLogits, pool);
        return {};
    }

    void linearAttention(const HybridLayer& L, LinearAttentionState& state, const float* h, int n, float* out,
                         ThreadPool& pool) const {
        const GatedDeltaShape& d = config.delta;
        const int channels = d.convChannels();
        Buffer raw = BufferPool::shared().acquire(size_t(n) * size_t(channels));
        Buffer qkv = BufferPool::shared().acquire(size_t(n) * size_t(channels));
        Buffer z = BufferPool::shared().acquire(size_t(n) * size_t(d.valueWidth()));
        Buffer y = BufferPool::shared().acquire(size_t(n) * size_t(d.valueWidth()));
        Buffer rates = BufferPool::shared().acquire(4 * size_t(n) * size_t(d.valueHeads));
        float* a = rates.data();
        float* b = a + size_t(n) * size_t(d.valueHeads);
        float* g = b + size_t(n) * size_t(d.valueHeads);
        float* beta = g + size_t(n) * size_t(d.valueHeads);

        Linear::forwardShared({{&L.qkv, raw.data()}, {&L.z, z.data()}, {&L.b, b}, {&L.a, a}}, h, n, pool);
        gated_delta::causalConvSilu(raw.data(), qkv.data(), n, channels, L.conv.data(), d.convKernel, state.conv.data(),
                                    pool);
        gated_delta::normalizeQueriesAndKeys(d, qkv.data(), n);
        gated_delta::gatesAndRates(a, b, L.aLog.data(), L.dtBias.data(), n, d.valueHeads, g, beta);
        gated_delta::recurrence(d, state.recurrent.data(), qkv.data(), g, beta, n, y.data(), pool);
        // Gated RMSNorm per value head: rms_norm(y) · weight · silu(z).
        const size_t heads = size_t(n) * size_t(d.valueHeads);
        pool.parallelFor(heads, 64, [&](size_t h0, size_t h1) {
            for (size_t i = h0; i < h1; ++i)
                gated_delta::gatedRmsNorm(y.data() + i * size_t(d.valueDim), z.data() + i * size_t(d.valueDim),
                                          L.norm.data(), d.valueDim, config.block.eps);
        });
        L.out.forward(y.data(), n, out, pool);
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
        const int per = config.outputGate ? 2 * s.headDim : s.headDim;
        splitQueries(qg.data(), n, s.heads, s.headDim, per, projected, q.data());
        rmsNorm(q.data(), q.data(), n * s.heads, s.headDim, L.qNorm.data(), 0.0f, s.eps);
        rmsNorm(kNew, kNew, n * s.kvHeads, s.headDim, L.kNorm.data(), 0.0f, s.eps);
        rotary.apply(q.data(), n, s.heads, positions);
        rotary.apply(kNew, n, s.kvHeads, positions);
        cache.append(past, n, kNew, vNew);
        AttentionMask mask;
        mask.causal = true;
        mask.queryOffset = past;
        attention(q.data(), n, s.heads, cache.keys(0), cache.values(0), past + n, s.kvHeads, s.headDim,
                  1.0f / std::sqrt(float(s.headDim)), mask, att.data(), pool);
        if (config.outputGate)
            applyOutputGate(att.data(), n, s.heads, s.headDim, qg.data() + s.headDim, size_t(projected), size_t(per));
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
        if (auto st = linear(L.qkv, "linear_attn.in_proj_qkv", s.hidden, d.convChannels()); !st) return st;
        if (auto st = linear(L.z, "linear_attn.in_proj_z", s.hidden, d.valueWidth()); !st) return st;
        if (auto st = linear(L.b, "linear_attn.in_proj_b", s.hidden, d.valueHeads); !st) return st;
        if (auto st = linear(L.a, "linear_attn.in_proj_a", s.hidden, d.valueHeads); !st) return st;
        if (auto st = linear(L.out, "linear_attn.out_proj", d.valueWidth(), s.hidden); !st) return st;
        // [channels, kernel, 1] as converted, [channels, 1, kernel] as trained: both hold the
        // kernel taps of a channel side by side.
        if (auto st = vector(L.conv, "linear_attn.conv1d.weight", int64_t(d.convChannels()) * d.convKernel); !st)
            return st;
        if (auto st = vector(L.aLog, "linear_attn.A_log", d.valueHeads); !st) return st;
        if (auto st = vector(L.dtBias, "linear_attn.dt_bias", d.valueHeads); !st) return st;
        if (auto st = vector(L.norm, "linear_attn.norm.weight", d.valueDim); !st) return st;
    } else {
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
    auto config = readConfig(f);
    if (!config) return config.error();
    auto m = std::make_unique<HybridDecoder>();
    m->config = *config;
    m->mappings = f.tensors().mappings();
    const BlockShape& s = m->config.block;
    m->rotary = Rotary::multimodal(s.headDim, m->config.rotaryDims, m->config.ropeTheta, m->config.sections,
                                   m->config.interleaved);

    const std::string& p = f.prefix();
    if (auto st = take(use.linear(p + "embed_tokens", s.hidden, -1), m->embedding); !st) return st.error();
    m->vocab = m->embedding.outFeatures();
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
    ThreadPool::decodeThreads();  // the decoding team's size, measured now rather than mid-answer
    return std::unique_ptr<LanguageModel>(std::move(*m));
}

Result<std::set<std::string>> hybridDecoderTensors(const ModelFolder& folder) {
    return tensorsReadBy(folder, load);
}

Result<std::vector<PositionId>> multimodalPositions(std::span<const int32_t> tokens, int32_t imageTokenId,
                                                    std::span<const ImageGrid> grids, int32_t start) {
    std::vector<PositionId> out;
    out.reserve(tokens.size());
    int32_t p = start;
    size_t image = 0;
    for (size_t i = 0; i < tokens.size();) {
        if (tokens[i] != imageTokenId) {
            out.push_back({p, p, p});
            ++p;
            ++i;
            continue;
        }
        size_t run = 0;
        while (i + run < tokens.size() && tokens[i + run] == imageTokenId) ++run;
        if (image >= grids.size() || size_t(grids[image].height) * size_t(grids[image].width) != run)
            return Error("Segnaposto dell'immagine non corrispondenti");
        const ImageGrid grid = grids[image++];
        for (int r = 0; r < grid.height; ++r)
            for (int c = 0; c < grid.width; ++c) out.push_back({p, p + r, p + c});
        p += std::max(grid.height, grid.width);
        i += run;
    }
    return out;
}

}  // namespace qx::runtime
