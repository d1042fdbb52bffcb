/*
 * Turns a token sequence into one normalised vector in a single pass, keeping no state between
 * calls. loadEncoder() settles the choices that depend on the config, such as which layers slide
 * and how attention is scaled, so embed() only has to follow them. Through the layers x carries
 * the running sum, while h and the other buffers are overwritten step by step; moving a step
 * therefore changes what the next one reads. After the last layer the rows of x are reduced to
 * one.
 */
#include "QXAI/Runtime/Models/Encoder.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Ops/Activations.h"
#include "QXAI/Runtime/Ops/Attention.h"
#include "QXAI/Runtime/Ops/Embedding.h"
#include "QXAI/Runtime/Ops/Pooling.h"
#include "QXAI/Runtime/Ops/Positions.h"
#include "QXAI/Runtime/Ops/Residual.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/Ops/Rotary.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"

#include <cmath>
#include <optional>

namespace qx::runtime {

namespace {

struct EncoderLayer : BlockProjections {
    // All six are required: loading fails if one is missing, and embed() applies each without
    // testing for an empty vector.
    std::vector<float> inputNorm, postAttentionNorm, preFeedforwardNorm, postFeedforwardNorm, qNorm, kNorm;
    // Selects the rotary and the attention window together, so a layer never mixes the local one
    // with full attention.
    bool sliding = false;
};

class Encoder final : public EncoderModel {
public:
    // A window of 0 means no limit on distance.
    int hidden = 0, intermediate = 0, heads = 0, kvHeads = 0, headDim = 0, window = 0;
    float eps = 1e-6f, normOffset = 1.0f, attentionScale = 1.0f;
    Rotary localRotary, globalRotary;
    Linear embedding;
    std::optional<Linear> projection;
    std::vector<float> finalNorm;
    std::vector<EncoderLayer> layers;
    size_t bytes = 0;
    std::vector<std::shared_ptr<MappedFile>> mappings;  // the weights the views point into

    int outputSize() const override { return projection ? projection->outFeatures() : hidden; }
    size_t weightBytes() const override { return bytes; }

    Result<std::vector<float>> embed(std::span<const int32_t> tokens, const InjectedEmbeddings* injected) override {
        // Guarantees n >= 1, which the mean over the rows at the end depends on.
        if (tokens.empty()) return Error("Nessun token da elaborare");
        if (!tokensInTable(tokens, embedding.outFeatures())) return Error("Token fuori dal vocabolario");
        ThreadPool& pool = ThreadPool::shared();
        const int n = int(tokens.size());
        const size_t nh = size_t(n) * size_t(hidden);
        auto& buffers = BufferPool::shared();
        Buffer x = buffers.acquire(nh), h = buffers.acquire(nh);
        Buffer q = buffers.acquire(size_t(n) * size_t(heads * headDim));
        Buffer k = buffers.acquire(size_t(n) * size_t(kvHeads * headDim));
        Buffer v = buffers.acquire(size_t(n) * size_t(kvHeads * headDim));
        Buffer att = buffers.acquire(size_t(n) * size_t(heads * headDim));
        Buffer g = buffers.acquire(size_t(n) * size_t(intermediate));
        Buffer u = buffers.acquire(size_t(n) * size_t(intermediate));

        // Image features arrive already in the text model's scale.
        embedRows(embedding, tokens, injected, 0, std::sqrt(float(hidden)), x.data());
        const std::vector<PositionId> positions = consecutivePositions(size_t(n));

        for (const EncoderLayer& L : layers) {
            // The normalised copy goes to h, so x keeps the unnormalised sum to which the block's
            // output is added.
            rmsNorm(x.data(), h.data(), n, hidden, L.inputNorm.data(), normOffset, eps);
            Linear::forwardShared({{&L.q, q.data()}, {&L.k, k.data()}, {&L.v, v.data()}}, h.data(), n, pool);
            // Every head is normalised separately, as n * heads rows of headDim values.
            rmsNorm(q.data(), q.data(), n * heads, headDim, L.qNorm.data(), normOffset, eps);
            rmsNorm(k.data(), k.data(), n * kvHeads, headDim, L.kNorm.data(), normOffset, eps);
            // Both rotaries get the same positions and differ only in the base frequency they were
            // built with.
            const Rotary& rotary = L.sliding ? localRotary : globalRotary;
            rotary.apply(q.data(), n, heads, positions.data());
            rotary.apply(k.data(), n, kvHeads, positions.data());
            // There is no cache, so keys and queries are the same n tokens, and without the causal
            // mask a token also attends to those after it. The scale comes from the config and
            // need not be 1/sqrt(headDim).
            attend({.q = q.data(),
                    .k = k.data(),
                    .v = v.data(),
                    .out = att.data(),
                    .queries = n,
                    .keys = n,
                    .heads = heads,
                    .kvHeads = kvHeads,
                    .headDim = headDim,
                    .scale = attentionScale,
                    .mask = {.causal = false, .window = L.sliding ? window : 0}},
                   pool);
            // h held the input of the projections and is now free to take the attention output.
            L.o.forward(att.data(), n, h.data(), pool);
            // This second norm acts on the block's output alone, before it joins x.
            rmsNorm(h.data(), h.data(), n, hidden, L.postAttentionNorm.data(), normOffset, eps);
            addResidual(x.data(), h.data(), nh);

            rmsNorm(x.data(), h.data(), n, hidden, L.preFeedforwardNorm.data(), normOffset, eps);
            // Gate and up read the same h. The activation then combines both in g, which is what
            // the down projection reads, so u is not needed after it.
            Linear::forwardShared({{&L.gate, g.data()}, {&L.up, u.data()}}, h.data(), n, pool);
            gatedGeluTanhScalar(g.data(), u.data(), size_t(n) * size_t(intermediate), pool);
            L.down.forward(g.data(), n, h.data(), pool);
            rmsNorm(h.data(), h.data(), n, hidden, L.postFeedforwardNorm.data(), normOffset, eps);
            addResidual(x.data(), h.data(), nh);
        }
        // Can work in place, as no later step needs the unnormalised sum.
        rmsNorm(x.data(), x.data(), n, hidden, finalNorm.data(), normOffset, eps);
        std::vector<float> pooled = meanOfRows(x.data(), n, hidden);
        // Projecting the mean gives the same vector as averaging projected rows, because the
        // projection is linear, and costs one row instead of n.
        if (projection) {
            std::vector<float> projected(static_cast<size_t>(projection->outFeatures()));
            projection->forward(pooled.data(), 1, projected.data(), pool);
            pooled = std::move(projected);
        }
        // Comes last because the projection changes the length. The dot product of two results is
        // then their cosine similarity.
        l2Normalize(pooled);
        return pooled;
    }
};

}  // namespace

Result<std::unique_ptr<EncoderModel>> loadEncoder(const ModelFolder& f) {
    auto m = std::make_unique<Encoder>();
    m->mappings = f.tensors().mappings();
    auto shape = readBlockShape(f);
    if (!shape) return shape.error();
    copyBlockShape(*shape, *m);
    ConfigReader c = f.settings();
    // The default of 0 switches sliding off for every layer, whatever layer_types or the pattern
    // say.
    m->window = int(c.integer("sliding_window", 0, 0, 1 << 24));
    // A value of 256 gives a scale of 1/16 = 0.0625; without the key, headDim takes its place. The
    // lower bound keeps the divisor above zero.
    m->attentionScale = float(1.0 / std::sqrt(c.number("query_pre_attn_scalar", double(m->headDim), 1e-6, 1e9)));
    // The offset is added to each norm weight: a stored 0.25 scales by 1.25 for "gemma3_text" and
    // by 0.25 for other types.
    m->normOffset = f.modelType() == "gemma3_text" ? 1.0f : 0.0f;
    m->globalRotary = Rotary::half(m->headDim, m->headDim, c.number("rope_theta", 1000000.0, 1.0, 1e12));
    m->localRotary = Rotary::half(m->headDim, m->headDim, c.number("rope_local_base_freq", 10000.0, 1.0, 1e12));
    const int64_t pattern = c.integer("sliding_window_pattern", 6, 0, 1024);
    // Checked once after the last read, before any of these values shapes the loading of weights.
    if (auto st = c.status(); !st) return st.error();

    const std::string& p = f.prefix();
    const auto& store = f.tensors();
    const auto& quant = f.quantization();
    if (auto s = take(Linear::load(store, p + "embed_tokens", quant), m->embedding); !s) return s.error();
    if (m->embedding.inFeatures() != m->hidden) return Error("Pesi del modello non validi: embed_tokens");
    if (auto s = take(loadVector(store, p + "norm.weight", m->hidden), m->finalNorm); !s) return s.error();
    // The bare name is tried first and the first match wins. With neither present, projection
    // stays absent and outputSize() is hidden.
    for (const std::string& name : {std::string("embedding_projection"), p + "embedding_projection"}) {
        if (store.contains(name + ".weight")) {
            Linear proj;
            if (auto s = take(Linear::load(store, name, quant), proj); !s) return s.error();
            if (proj.inFeatures() != m->hidden) return Error("Pesi del modello non validi: " + name);
            // The size is taken before the move on the next line empties proj.
            m->bytes += proj.weightBytes();
            m->projection = std::move(proj);
            break;
        }
    }

    const auto& config = f.textConfig();
    std::vector<std::string> types;
    // A non-string entry still takes up a place, so the entries after it keep matching their layer
    // index.
    if (auto it = config.find("layer_types"); it != config.end() && it->is_array())
        for (const auto& t : *it) types.push_back(t.is_string() ? t.get<std::string>() : std::string());

    for (int64_t i = 0; i < shape->layers; ++i) {
        const std::string l = p + "layers." + std::to_string(i) + ".";
        EncoderLayer L;
        // An entry in layer_types decides for its layer; layers beyond the list follow the
        // pattern. With a pattern of 6, layers 0 to 4 slide and layer 5 is full, then 6 to 10
        // slide and 11 is full. A pattern of 0 or 1 makes such layers full.
        L.sliding = m->window > 0 && (size_t(i) < types.size() ? types[size_t(i)] == "sliding_attention"
                                                               : pattern > 0 && (i + 1) % pattern != 0);
        if (auto s = loadBlockProjections(f, l, *shape, L, m->bytes); !s) return s.error();
        // The table holds references into L, so the loop below fills L directly; it has to finish
        // before L is moved into the model.
        const struct {
            std::vector<float>& into;
            const char* name;
            int size;
        } vectors[] = {
            {L.inputNorm, "input_layernorm.weight", m->hidden},
            {L.postAttentionNorm, "post_attention_layernorm.weight", m->hidden},
            {L.preFeedforwardNorm, "pre_feedforward_layernorm.weight", m->hidden},
            {L.postFeedforwardNorm, "post_feedforward_layernorm.weight", m->hidden},
            {L.qNorm, "self_attn.q_norm.weight", m->headDim},
            {L.kNorm, "self_attn.k_norm.weight", m->headDim},
        };
        for (const auto& vec : vectors)
            if (auto s = take(loadVector(store, l + vec.name, vec.size), vec.into); !s) return s.error();
        m->layers.push_back(std::move(L));
    }
    return std::unique_ptr<EncoderModel>(std::move(m));
}

}  // namespace qx::runtime
