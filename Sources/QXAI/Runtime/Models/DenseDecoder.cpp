/*
 * Builds a decoder from a model folder and runs its blocks over one chunk of tokens at a time.
 * Loading reads the block shape first, because the sizes of the weights are checked against it. In
 * chunk(), the layers update x in place, and each appends its keys and values to its own cache in
 * the Sequence. seq.length, the number of tokens already cached, fixes where a chunk is written
 * and how far back its queries can look. newSequence() supplies these caches, one per layer in
 * layer order.
 */
#include "QXAI/Runtime/Models/DenseDecoder.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Models/DecoderBase.h"
#include "QXAI/Runtime/Models/KVCache.h"
#include "QXAI/Runtime/Ops/Attention.h"
#include "QXAI/Runtime/Ops/Residual.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/Ops/Rotary.h"
#include "QXAI/Runtime/Ops/SwiGlu.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"

#include <cmath>

namespace qx::runtime {

namespace {

struct DecoderLayer : BlockProjections {
    // qNorm and kNorm stay empty when the checkpoint has none, and chunk() takes an empty vector
    // as the sign to skip that norm.
    std::vector<float> inputNorm, postNorm, qNorm, kNorm;
};

class DenseDecoder final : public DecoderBase {
public:
    int hidden = 0, intermediate = 0, heads = 0, kvHeads = 0, headDim = 0;
    float eps = 1e-6f;
    Rotary rotary;
    std::vector<DecoderLayer> layers;

    std::unique_ptr<Sequence> newSequence() const override {
        auto seq = std::make_unique<Sequence>();
        for (size_t i = 0; i < layers.size(); ++i) seq->layers.push_back(std::make_unique<KVCache>(kvHeads, headDim));
        return seq;
    }

private:
    size_t layerCount() const override { return layers.size(); }

    Status chunk(Sequence& seq, const Chunk& c) override {
        ThreadPool& pool = ThreadPool::shared();
        const int n = int(c.tokens.size());
        // Read once for the whole chunk, so that every layer writes at the same cache position;
        // seq.length moves only after the last layer.
        const int past = seq.length;
        const size_t nh = size_t(n) * size_t(hidden);
        Buffer x = BufferPool::shared().acquire(nh);
        Buffer h = BufferPool::shared().acquire(nh);
        // Sized by heads * headDim, which need not equal hidden; the output projection brings the
        // result back to hidden width.
        Buffer q = BufferPool::shared().acquire(size_t(n) * size_t(heads * headDim));
        Buffer kv = BufferPool::shared().acquire(size_t(n) * size_t(2 * kvHeads * headDim));
        Buffer att = BufferPool::shared().acquire(size_t(n) * size_t(heads * headDim));
        Buffer g = BufferPool::shared().acquire(size_t(n) * size_t(intermediate));
        Buffer u = BufferPool::shared().acquire(size_t(n) * size_t(intermediate));
        embedTokens(c, x.data());

        float* kNew = kv.data();
        // Keys fill the first half of kv and values the second. With n = 2, kvHeads = 2 and
        // headDim = 4, kv holds 32 floats and the values start at 16.
        float* vNew = kv.data() + size_t(n) * size_t(kvHeads * headDim);
        for (size_t li = 0; li < layers.size(); ++li) {
            const DecoderLayer& L = layers[li];
            // The cast is unchecked at run time, so the sequence has to hold KVCache entries, as
            // newSequence() creates them; forward() compares only their number.
            auto& cache = static_cast<KVCache&>(*seq.layers[li]);
            // Room is reserved before the append, and attend() gets its pointers after both. On
            // failure seq.length is unchanged, so rows that earlier layers appended are not
            // counted.
            if (auto s = cache.reserve(past + n); !s) return s;

            rmsNorm(x.data(), h.data(), n, hidden, L.inputNorm.data(), 0.0f, eps);
            Linear::forwardShared({{&L.q, q.data()}, {&L.k, kNew}, {&L.v, vNew}}, h.data(), n, pool);
            // Each head of each token is a row of its own here: n * heads rows of headDim values,
            // normalised in place.
            if (!L.qNorm.empty()) rmsNorm(q.data(), q.data(), n * heads, headDim, L.qNorm.data(), 0.0f, eps);
            if (!L.kNorm.empty()) rmsNorm(kNew, kNew, n * kvHeads, headDim, L.kNorm.data(), 0.0f, eps);
            rotary.apply(q.data(), n, heads, c.positions.data());
            // Keys are rotated before they are cached, so later chunks can use them without
            // rotating them again. Values carry no position.
            rotary.apply(kNew, n, kvHeads, c.positions.data());
            cache.append(past, n, kNew, vNew);
            // The new queries look at all cached keys as well as their own chunk's: with past =
            // 512 and n = 176, 176 queries face 688 keys. Query i sits at key past + i, which
            // queryOffset tells the causal mask. A headDim of 64 gives a scale of 0.125.
            attend({.q = q.data(),
                    .k = cache.keys(0),
                    .v = cache.values(0),
                    .out = att.data(),
                    .queries = n,
                    .keys = past + n,
                    .heads = heads,
                    .kvHeads = kvHeads,
                    .headDim = headDim,
                    .scale = 1.0f / std::sqrt(float(headDim)),
                    .mask = {.causal = true, .queryOffset = past}},
                   pool);
            L.o.forward(att.data(), n, h.data(), pool);
            addResidual(x.data(), h.data(), nh);

            rmsNorm(x.data(), h.data(), n, hidden, L.postNorm.data(), 0.0f, eps);
            // The result is added straight to x, so no addResidual() follows; g and u are scratch.
            addSwiGlu(L.gate, L.up, L.down, h.data(), n, g.data(), u.data(), x.data(), pool);
        }
        seq.length = past + n;
        // Only the last token's row is turned into logits. h is free by now and has space for the
        // one row of scratch needed.
        if (c.lastLogits) finalLogits(x.data() + size_t(n - 1) * size_t(hidden), h.data(), eps, c.lastLogits, pool);
        return {};
    }
};

}  // namespace

Result<std::unique_ptr<LanguageModel>> loadDenseDecoder(const ModelFolder& f) {
    auto m = std::make_unique<DenseDecoder>();
    m->mappings = f.tensors().mappings();
    auto shape = readBlockShape(f);
    if (!shape) return shape.error();
    copyBlockShape(*shape, *m);
    ConfigReader c = f.settings();
    m->rotary = Rotary::half(m->headDim, m->headDim, c.number("rope_theta", 10000.0, 1.0, 1e12));
    const bool tiedEmbeddings = c.flag("tie_word_embeddings", false);
    // One check covers the settings read above, so any new read from c belongs before it.
    if (auto st = c.status(); !st) return st.error();

    const std::string& p = f.prefix();
    const auto& store = f.tensors();
    const auto& quant = f.quantization();
    if (auto s = take(Linear::load(store, p + "embed_tokens", quant), m->embedding); !s) return s.error();
    m->vocab = m->embedding.outFeatures();
    if (m->embedding.inFeatures() != m->hidden) return Error("Pesi del modello non validi: embed_tokens");
    const std::string headName = outputHeadName(p);
    // A separate head is used only if the checkpoint stores one and the config does not declare
    // tying. Otherwise head stays absent and finalLogits() uses the embedding. With a separate
    // head, vocab follows its width, while forward() still checks tokens against the embedding
    // table.
    if (store.contains(headName + ".weight") && !tiedEmbeddings) {
        Linear head;
        if (auto s = take(Linear::load(store, headName, quant), head); !s) return s.error();
        if (head.inFeatures() != m->hidden) return Error("Pesi del modello non validi: lm_head");
        m->vocab = head.outFeatures();
        m->head = std::move(head);
    }
    if (auto s = take(loadVector(store, p + "norm.weight", m->hidden), m->finalNorm); !s) return s.error();

    // Comes after the head is settled, because the sum depends on whether one exists; the layers
    // then continue from this total.
    m->bytes = m->embeddingAndHeadBytes();
    for (int64_t i = 0; i < shape->layers; ++i) {
        const std::string l = p + "layers." + std::to_string(i) + ".";
        DecoderLayer L;
        if (auto s = loadBlockProjections(f, l, *shape, L, m->bytes); !s) return s.error();
        if (auto s = take(loadVector(store, l + "input_layernorm.weight", m->hidden), L.inputNorm); !s)
            return s.error();
        if (auto s = take(loadVector(store, l + "post_attention_layernorm.weight", m->hidden), L.postNorm); !s)
            return s.error();
        // The query norm decides for both: once it is present, a key norm that cannot be loaded
        // fails the whole load.
        if (store.contains(l + "self_attn.q_norm.weight")) {
            if (auto s = take(loadVector(store, l + "self_attn.q_norm.weight", m->headDim), L.qNorm); !s)
                return s.error();
            if (auto s = take(loadVector(store, l + "self_attn.k_norm.weight", m->headDim), L.kNorm); !s)
                return s.error();
        }
        m->layers.push_back(std::move(L));
    }
    return std::unique_ptr<LanguageModel>(std::move(m));
}

}  // namespace qx::runtime
