#include "QXAI/Runtime/Models/GemmaEncoder.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Limits.h"
#include "QXAI/Runtime/Models/GemmaVisionTower.h"
#include "QXAI/Runtime/Ops/EncoderPasses.h"
#include "QXAI/Runtime/Ops/FourBitProjection.h"
#include "QXAI/Runtime/Ops/GatedGeluMlp.h"
#include "QXAI/Runtime/Ops/HeadNorms.h"
#include "QXAI/Runtime/Ops/InputAttention.h"
#include "QXAI/Runtime/Ops/InputVectors.h"
#include "QXAI/Runtime/Ops/LayerRotaries.h"
#include "QXAI/Runtime/Ops/NormedResidual.h"
#include "QXAI/Runtime/Ops/PerLayerInputs.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/Ops/TokenRun.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"
#include "QXAI/Runtime/Weights/GemmaBlockWeights.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qx::runtime {

namespace {

// Tokens per forward pass of a batch: the per-layer inputs take layers · width floats a token
// (48 KiB at the real size), so a pass is capped to keep scratch memory near 100 MB.
constexpr int kPassTokens = 2048;
// Element-wise steps of up to a few hundred tokens take tens of microseconds: cheaper on the
// caller than a wait for the team, above all on a busy machine.
constexpr int kElementwiseOnCaller = 256;

struct GemmaLayer {
    Linear q, k, v, o, gate, up, down, inputGate, inputProjection;
    BlockNorms norms;
    std::vector<float> postInputNorm;
    float scalar = 1.0f;
    bool sliding = false;
    int kvHeads = 0, headDim = 0;
};

// A pool without workers: every call runs on the caller. The small steps of a few-token input
// (norms, rotary, attention over a handful of keys) cost less than a hand-off to the team.
ThreadPool& callerOnly() {
    static ThreadPool pool(1);
    return pool;
}

}  // namespace

struct GemmaEncoder::Weights {
    GemmaTextConfig c;
    EncoderFraming framing;
    Linear embedding, layerInputProjection, projection;
    bool projected = false;
    std::vector<float> layerInputNorm, finalNorm;
    std::vector<GemmaLayer> layers;
    LayerRotaries rotaries;  // one per (sliding, head width) in use
    TensorLedger ledger;
    std::vector<std::shared_ptr<MappedFile>> mappings;  // the weights the views point into

    Status linear(const ModelFolder& f, const std::string& name, int in, int out, Linear& into) {
        if (auto s = take(Linear::load(f.tensors(), name, f.quantization()), into); !s) return s.error();
        if (into.inFeatures() != in || (out >= 0 && into.outFeatures() != out))
            return Error("Pesi del modello non validi: " + name);
        ledger.recordLinear(f.tensors(), name, into);
        return {};
    }

    // One pass over `inputs`, their unit vectors into `out`.
    Status forward(std::span<const EncoderInput> inputs, std::span<std::vector<float>> out) const;
};

GemmaEncoder::GemmaEncoder() : w_(std::make_unique<Weights>()) {}
GemmaEncoder::~GemmaEncoder() = default;

const GemmaTextConfig& GemmaEncoder::config() const {
    return w_->c;
}
const EncoderFraming* GemmaEncoder::framing() const {
    return &w_->framing;
}
int GemmaEncoder::outputSize() const {
    return w_->projected ? w_->projection.outFeatures() : w_->c.hidden;
}
size_t GemmaEncoder::weightBytes() const {
    return w_->ledger.bytes;
}
const std::vector<std::string>& GemmaEncoder::tensorNames() const {
    return w_->ledger.names;
}

Result<std::unique_ptr<GemmaEncoder>> GemmaEncoder::load(const ModelFolder& f) {
    auto config = readGemmaTextConfig(f);
    if (!config) return config.error();
    std::unique_ptr<GemmaEncoder> model(new GemmaEncoder());
    Weights& w = *model->w_;
    w.c = *config;
    const GemmaTextConfig& c = w.c;
    w.framing = {c.bos, c.eos, c.imageToken, c.imageStart, c.imageEnd, c.maxTokens};
    w.mappings = f.tensors().mappings();

    const std::string& p = f.prefix();
    const int H = c.hidden, P = c.perLayerInput;
    // Padded vocabularies: the table may hold more rows than the config announces.
    if (auto s = w.linear(f, p + "embed_tokens", H, -1, w.embedding); !s) return s.error();
    if (w.embedding.outFeatures() < c.vocab) return Error("Pesi del modello non validi: " + p + "embed_tokens");
    // The per-layer inputs: one projection of the embeddings ("ple."), and in each layer the
    // block that mixes its slice back in ("ple_block.").
    if (auto s = w.linear(f, p + "ple.per_layer_model_projection", H, c.layers * P, w.layerInputProjection); !s)
        return s.error();
    if (auto s = w.ledger.vector(f, p + "ple.per_layer_projection_norm.weight", P, w.layerInputNorm); !s)
        return s.error();
    if (auto s = w.ledger.vector(f, p + "norm.weight", H, w.finalNorm); !s) return s.error();
    for (const std::string& name : {std::string("embedding_projection"), p + "embedding_projection"}) {
        if (!f.tensors().contains(name + ".weight")) continue;
        if (auto s = w.linear(f, name, H, -1, w.projection); !s) return s.error();
        w.projected = true;
        break;
    }

    for (int i = 0; i < c.layers; ++i) {
        const std::string l = p + "layers." + std::to_string(i) + ".";
        GemmaLayer L;
        L.sliding = c.sliding[size_t(i)];
        L.kvHeads = c.attention[size_t(i)].kvHeads;
        L.headDim = c.attention[size_t(i)].headDim;
        const GemmaRope& rope = L.sliding ? c.slidingRope : c.fullRope;
        w.rotaries.add({L.sliding, L.headDim},
                       [&] { return Rotary::proportional(L.headDim, rope.partial, rope.theta); });
        const int qWidth = c.heads * L.headDim, kvWidth = L.kvHeads * L.headDim;
        const struct {
            Linear& into;
            const char* name;
            int in, out;
        } linears[] = {
            {L.q, "self_attn.q_proj", H, qWidth},
            {L.k, "self_attn.k_proj", H, kvWidth},
            {L.v, "self_attn.v_proj", H, kvWidth},
            {L.o, "self_attn.o_proj", qWidth, H},
            {L.gate, "mlp.gate_proj", H, c.intermediate},
            {L.up, "mlp.up_proj", H, c.intermediate},
            {L.down, "mlp.down_proj", c.intermediate, H},
            {L.inputGate, "ple_block.per_layer_input_gate", H, P},
            {L.inputProjection, "ple_block.per_layer_projection", P, H},
        };
        for (const auto& lin : linears)
            if (auto s = w.linear(f, l + lin.name, lin.in, lin.out, lin.into); !s) return s.error();
        if (auto s = loadBlockNorms(w.ledger, f, l, H, L.headDim, L.norms); !s) return s.error();
        if (auto s = w.ledger.vector(f, l + "ple_block.post_per_layer_input_norm.weight", H, L.postInputNorm); !s)
            return s.error();
        std::vector<float> scalar;
        if (auto s = w.ledger.vector(f, l + "layer_scalar", 1, scalar); !s) return s.error();
        L.scalar = scalar[0];
        if (!std::isfinite(L.scalar)) return Error("Pesi del modello non validi: " + l + "layer_scalar");
        w.layers.push_back(std::move(L));
    }
    return model;
}

Result<std::vector<float>> GemmaEncoder::embed(std::span<const int32_t> tokens, const InjectedEmbeddings* injected) {
    EncoderInput one{tokens, injected};
    auto out = embedBatch({&one, 1});
    if (!out) return out.error();
    return std::move(out->front());
}

Result<std::vector<std::vector<float>>> GemmaEncoder::embedBatch(std::span<const EncoderInput> inputs) {
    const Weights& w = *w_;
    if (auto s = checkEncoderInputs(inputs, w.embedding.outFeatures(), w.c.maxTokens); !s) return s.error();
    std::vector<std::vector<float>> out(inputs.size());
    ThreadPool& pool = ThreadPool::shared();
    const EncoderPasses passes = planEncoderPasses(inputs, pool.size(), kPassTokens);
    const auto pass = [&](size_t first, size_t last) {
        return w.forward(inputs.subspan(first, last - first), std::span(out).subspan(first, last - first));
    };
    if (auto s = runEncoderPasses(passes, pool, pass); !s) return s.error();
    return out;
}

Status GemmaEncoder::Weights::forward(std::span<const EncoderInput> inputs, std::span<std::vector<float>> out) const {
    ThreadPool& pool = ThreadPool::shared();
    auto& buffers = BufferPool::shared();
    const TokenRun run(inputs);
    const int H = c.hidden, P = c.perLayerInput, L = c.layers, n = run.rows();
    const int maxQ = c.widestQuery(), maxKv = c.widestKeyValue();
    // Sizes come from a downloaded config: the scratch of a pass must fit the memory limit.
    const double scratch =
        4.0 * double(n) *
        (2.0 * H + 2.0 * maxQ + 2.0 * maxKv + std::max(c.intermediate, P) + c.intermediate + double(L) * P);
    if (scratch + double(limits::activeBytes()) > double(limits::memoryLimitBytes()))
        return Error("Memoria del modello esaurita");
    Buffer x = buffers.acquire(size_t(n) * size_t(H)), h = buffers.acquire(size_t(n) * size_t(H));
    Buffer q = buffers.acquire(size_t(n) * size_t(maxQ)), att = buffers.acquire(size_t(n) * size_t(maxQ));
    Buffer k = buffers.acquire(size_t(n) * size_t(maxKv)), v = buffers.acquire(size_t(n) * size_t(maxKv));
    Buffer g = buffers.acquire(size_t(n) * size_t(std::max(c.intermediate, P)));
    Buffer u = buffers.acquire(size_t(n) * size_t(c.intermediate));
    Buffer perLayer = buffers.acquire(size_t(n) * size_t(L) * size_t(P));

    // Embeddings scaled by sqrt(hidden); image rows arrive already in the model's scale.
    embedTokenRun(embedding, inputs, run, std::sqrt(float(H)), x.data());
    const std::vector<std::vector<float>> angleTables = rotaries.consecutiveTables(run.longest);

    // A few tokens: about 150 short jobs with steps on the caller between them. Workers that
    // fell asleep in those gaps would each time cost a wake-up longer than the job (measured:
    // a query twice as fast when they keep spinning through it).
    std::optional<ThreadPool::Burst> burst;
    if (n <= kFewTokenRows) burst.emplace(pool);

    // Per-layer inputs: one projection of the embeddings, scaled by 1/sqrt(hidden), each
    // layer's slice normalised on its own.
    projectFourBit({{&layerInputProjection, perLayer.data()}}, x.data(), n, pool);
    normalizePerLayerInputs(perLayer.data(), n, L, P, 1.0f / std::sqrt(float(H)), layerInputNorm.data(), c.eps, pool);

    // Attention stays spread out beyond a few tokens; element-wise steps beyond a few hundred.
    ThreadPool& small = n <= kFewTokenRows ? callerOnly() : pool;
    ThreadPool& elementwise = n <= kElementwiseOnCaller ? callerOnly() : pool;
    for (int li = 0; li < L; ++li) {
        const GemmaLayer& layer = layers[size_t(li)];
        const AttentionRows heads{q.data(), k.data(), v.data(), c.heads, layer.kvHeads, layer.headDim};
        rmsNorm(x.data(), h.data(), n, H, layer.norms.input.data(), 0.0f, c.eps, &elementwise);
        projectFourBit({{&layer.q, q.data()}, {&layer.k, k.data()}, {&layer.v, v.data()}}, h.data(), n, pool);
        normAndTurnHeads(heads, n, {layer.norms.q.data(), layer.norms.k.data(), c.eps},
                         {rotaries.of(li), angleTables[rotaries.kindOf(li)].data(), run.positions.data()}, elementwise);
        attendWithinInputs(heads, run.offsets, layer.sliding ? c.window : 0, att.data(), pool, small);
        projectFourBit({{&layer.o, h.data()}}, att.data(), n, pool);
        addNormedResidual(x.data(), h.data(), n, H, layer.norms.postAttention.data(), c.eps, 1.0f, elementwise);

        rmsNorm(x.data(), h.data(), n, H, layer.norms.preFeedforward.data(), 0.0f, c.eps, &elementwise);
        gatedGeluMlp({layer.gate, layer.up, layer.down}, h.data(), n, g.data(), u.data(), pool, elementwise);
        addNormedResidual(x.data(), h.data(), n, H, layer.norms.postFeedforward.data(), c.eps, 1.0f, elementwise);

        projectFourBit({{&layer.inputGate, g.data()}}, x.data(), n, pool);
        gatePerLayerInput(g.data(), perLayer.data(), n, L, li, P, elementwise);
        projectFourBit({{&layer.inputProjection, h.data()}}, g.data(), n, pool);
        addNormedResidual(x.data(), h.data(), n, H, layer.postInputNorm.data(), c.eps, layer.scalar, elementwise);
    }
    rmsNorm(x.data(), x.data(), n, H, finalNorm.data(), 0.0f, c.eps, &pool);

    // Mean over each input's tokens (prompt and markers included), then the output projection
    // (linear, so pooling first gives the same vector), then unit length.
    std::vector<float> vectors = meanOfEachInput(x.data(), run.offsets, H);
    if (projected) {
        std::vector<float> mapped(run.inputs() * size_t(projection.outFeatures()));
        projectFourBit({{&projection, mapped.data()}}, vectors.data(), int(run.inputs()), pool);
        vectors = std::move(mapped);
    }
    std::ranges::move(unitVectors(vectors.data(), run.inputs(), projected ? projection.outFeatures() : H), out.begin());
    return {};
}

Result<EncoderParts> loadGemmaEncoderParts(const ModelFolder& folder, bool withVision) {
    auto text = GemmaEncoder::load(folder);
    if (!text) return text.error();
    EncoderParts parts;
    if (withVision) {
        auto tower = GemmaVisionTower::load(folder, (*text)->config());
        if (!tower) return tower.error();
        parts.vision = std::move(*tower);
    }
    parts.text = std::move(*text);
    return parts;
}

}  // namespace qx::runtime
