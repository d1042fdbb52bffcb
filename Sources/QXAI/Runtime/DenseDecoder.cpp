/*
 * Loads a dense transformer decoder from a model folder and runs it over a sequence's key/value
 * caches. loadDenseDecoder() reads the shape and settings first, because the later size checks and
 * the layer count rest on them, then fills one DecoderLayer per block. A forward() call goes
 * through forwardInSteps(), which checks it and hands slices to chunk(); chunk() carries the
 * hidden rows through the layers and appends keys and values to each layer's cache. What passes
 * from one call to the next sits in the Sequence: its caches, length and next position.
 */
#include "QXAI/Runtime/DenseDecoder.h"

#include "QXAI/Runtime/BlockWeights.h"
#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/ForwardSteps.h"
#include "QXAI/Runtime/Layers.h"
#include "QXAI/Runtime/Limits.h"

#include <algorithm>
#include <cstring>

namespace qx::runtime {

KVCache::~KVCache() {
    // Hands back the running total kept by reserve(), so the shared count of active bytes drops by
    // what this cache added.
    limits::addActiveBytes(-counted_);
}

// Sizes are in floats. The limit is checked before either array changes, so a refused call leaves
// the cache as it was. With rowWidth_ 1024, a first call for 10 positions gets 65536 floats, room
// for 64; asking for 65 then grows to 65536 + 32768 + 65536 = 163840, room for 160. A resize may
// move the rows, so pointers from keys() and values() have to be taken afterwards.
Status KVCache::reserve(int positions) {
    const size_t needed = size_t(positions) * rowWidth_;
    if (needed <= keys_.size()) return {};
    // Grow by half again so a long decode does not copy the cache at every step.
    const size_t grown = std::max(needed, keys_.size() + keys_.size() / 2 + rowWidth_ * 64);
    const int64_t extra = int64_t((grown - keys_.size()) * 2 * sizeof(float));
    if (limits::activeBytes() + extra > limits::memoryLimitBytes()) return Error("Memoria del modello esaurita");
    keys_.resize(grown);
    values_.resize(grown);
    limits::addActiveBytes(extra);
    counted_ += extra;
    return {};
}

namespace {

// Empty qNorm and kNorm mean the checkpoint has no query and key norms, and chunk() then skips
// them.
struct DecoderLayer : BlockProjections {
    std::vector<float> inputNorm, postNorm, qNorm, kNorm;
};

class DenseDecoder final : public LanguageModel {
public:
    int hidden = 0, intermediate = 0, heads = 0, kvHeads = 0, headDim = 0, vocab = 0;
    float eps = 1e-6f;
    Rotary rotary;
    Linear embedding;
    std::optional<Linear> head;  // absent: tied to the embedding
    std::vector<float> finalNorm;
    std::vector<DecoderLayer> layers;
    size_t bytes = 0;
    std::vector<std::shared_ptr<MappedFile>> mappings;  // the weights the views point into

    int vocabularySize() const override { return vocab; }
    int hiddenSize() const override { return hidden; }
    size_t weightBytes() const override { return bytes; }

    std::unique_ptr<Sequence> newSequence() const override {
        auto seq = std::make_unique<Sequence>();
        for (size_t i = 0; i < layers.size(); ++i) seq->layers.push_back(std::make_unique<KVCache>(kvHeads, headDim));
        return seq;
    }

    Status forward(Sequence& seq, std::span<const int32_t> tokens, std::span<const PositionId> positions,
                   const InjectedEmbeddings* injected, float* lastLogits) override {
        // The token check uses the embedding's row count, not vocab: vocab is the size of the
        // logits and follows a separate head when there is one.
        return forwardInSteps(
            seq, layers.size(), embedding.outFeatures(), tokens, positions, injected, lastLogits,
            [&](std::span<const int32_t> stepTokens, std::span<const PositionId> stepPositions, int offset,
                float* last) { return chunk(seq, stepTokens, stepPositions, injected, offset, last); });
    }

private:
    Status chunk(Sequence& seq, std::span<const int32_t> tokens, std::span<const PositionId> positions,
                 const InjectedEmbeddings* injected, int offset, float* lastLogits) {
        ThreadPool& pool = ThreadPool::shared();
        const int n = int(tokens.size());
        const int past = seq.length;
        const size_t nh = size_t(n) * size_t(hidden);
        // Pooled buffers arrive with stale contents, so each is written before it is read. x
        // carries the residual sum through the layers; h is reused for each block's normalised
        // input and then its output.
        Buffer x = BufferPool::shared().acquire(nh);
        Buffer h = BufferPool::shared().acquire(nh);
        Buffer q = BufferPool::shared().acquire(size_t(n) * size_t(heads * headDim));
        Buffer kv = BufferPool::shared().acquire(size_t(n) * size_t(2 * kvHeads * headDim));
        Buffer att = BufferPool::shared().acquire(size_t(n) * size_t(heads * headDim));
        Buffer g = BufferPool::shared().acquire(size_t(n) * size_t(intermediate));
        Buffer u = BufferPool::shared().acquire(size_t(n) * size_t(intermediate));

        for (int i = 0; i < n; ++i) {
            // Injected rows are indexed over the whole call, while i counts within this step: with
            // offset 512 and firstToken 520, i = 10 is token 522 and takes row 2.
            const int global = offset + i;
            if (injected && global >= injected->firstToken && global < injected->firstToken + injected->count)
                std::memcpy(x.data() + size_t(i) * size_t(hidden),
                            injected->rows + size_t(global - injected->firstToken) * size_t(hidden),
                            sizeof(float) * size_t(hidden));
            else
                embedding.row(tokens[size_t(i)], x.data() + size_t(i) * size_t(hidden));
        }

        const int kvWidth = kvHeads * headDim;
        float* kNew = kv.data();
        float* vNew = kv.data() + size_t(n) * size_t(kvWidth);
        AttentionMask mask;
        mask.causal = true;
        // Query i belongs to cache row past + i, so the causal limit is shifted by the rows
        // already stored.
        mask.queryOffset = past;
        for (size_t li = 0; li < layers.size(); ++li) {
            const DecoderLayer& L = layers[li];
            auto& cache = static_cast<KVCache&>(*seq.layers[li]);
            // Must come before the keys() and values() calls below. On failure seq.length is still
            // past, so rows already written for this step lie beyond the length and the next call
            // overwrites them.
            if (auto s = cache.reserve(past + n); !s) return s;

            rmsNormInto(x.data(), h.data(), n, hidden, L.inputNorm.data(), 0.0f, eps);
            Linear::forwardShared({{&L.q, q.data()}, {&L.k, kNew}, {&L.v, vNew}}, h.data(), n, pool);
            if (!L.qNorm.empty()) rmsNorm(q.data(), n * heads, headDim, L.qNorm.data(), 0.0f, eps);
            if (!L.kNorm.empty()) rmsNorm(kNew, n * kvHeads, headDim, L.kNorm.data(), 0.0f, eps);
            rotary.apply(q.data(), n, heads, positions.data());
            rotary.apply(kNew, n, kvHeads, positions.data());
            // Keys are cached already normalised and rotated, so later steps use them without
            // knowing their positions; values are never rotated.
            for (int i = 0; i < n; ++i) {
                std::memcpy(cache.keys(past + i), kNew + size_t(i) * size_t(kvWidth), sizeof(float) * size_t(kvWidth));
                std::memcpy(cache.values(past + i), vNew + size_t(i) * size_t(kvWidth),
                            sizeof(float) * size_t(kvWidth));
            }
            attention(q.data(), n, heads, cache.keys(0), cache.values(0), past + n, kvHeads, headDim,
                      1.0f / std::sqrt(float(headDim)), mask, att.data(), pool);
            L.o.forward(att.data(), n, h.data(), pool);
            for (size_t i = 0; i < nh; ++i) x[i] += h[i];

            rmsNormInto(x.data(), h.data(), n, hidden, L.postNorm.data(), 0.0f, eps);
            Linear::forwardShared({{&L.gate, g.data()}, {&L.up, u.data()}}, h.data(), n, pool);
            const size_t ni = size_t(n) * size_t(intermediate);
            // Thousands of transcendental calls per token: spread them like the matrix work.
            pool.parallelFor(ni, 4096, [&](size_t b, size_t e) {
                for (size_t i = b; i < e; ++i) g[i] = silu(g[i]) * u[i];
            });
            L.down.forward(g.data(), n, h.data(), pool);
            for (size_t i = 0; i < nh; ++i) x[i] += h[i];
        }
        // Moved once, after the last layer, because every layer places its rows by the same past.
        seq.length = past + n;
        if (lastLogits) {
            rmsNormInto(x.data() + size_t(n - 1) * size_t(hidden), h.data(), 1, hidden, finalNorm.data(), 0.0f, eps);
            (head ? *head : embedding).forward(h.data(), 1, lastLogits, pool);
        }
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
    m->rotary.init(m->headDim, m->headDim, c.number("rope_theta", 10000.0, 1.0, 1e12));
    const bool tiedEmbeddings = c.flag("tie_word_embeddings", false);
    if (auto st = c.status(); !st) return st.error();

    const std::string& p = f.prefix();
    const auto& store = f.tensors();
    const auto& quant = f.quantization();
    if (auto s = take(Linear::load(store, p + "embed_tokens", quant), m->embedding); !s) return s.error();
    m->vocab = m->embedding.outFeatures();
    if (m->embedding.inFeatures() != m->hidden) return Error("Pesi del modello non validi: embed_tokens");
    // The output head sits beside "model." in causal-LM checkpoints.
    std::string headName = "lm_head";
    // The last "model." is the one to cut at: "language_model.model." gives
    // "language_model.lm_head", where the first match would give "language_lm_head".
    const auto dot = p.rfind("model.");
    if (dot != std::string::npos) headName = p.substr(0, dot) + "lm_head";
    // A set tie flag wins over a stored head, and an absent head tensor means tied whatever the
    // flag says.
    if (store.contains(headName + ".weight") && !tiedEmbeddings) {
        Linear head;
        if (auto s = take(Linear::load(store, headName, quant), head); !s) return s.error();
        if (head.inFeatures() != m->hidden) return Error("Pesi del modello non validi: lm_head");
        m->vocab = head.outFeatures();
        m->head = std::move(head);
    }
    if (auto s = take(loadVector(store, p + "norm.weight", m->hidden), m->finalNorm); !s) return s.error();

    // Counts what one decoded token reads: a single embedding row plus the whole matrix that makes
    // the logits.
    m->bytes = m->embedding.weightBytes() / size_t(std::max(1, m->vocab)) * 1;  // one embedding row
    m->bytes += m->head ? m->head->weightBytes() : m->embedding.weightBytes();
    for (int64_t i = 0; i < shape->layers; ++i) {
        const std::string l = p + "layers." + std::to_string(i) + ".";
        DecoderLayer L;
        if (auto s = loadBlockProjections(f, l, *shape, L, m->bytes); !s) return s.error();
        if (auto s = take(loadVector(store, l + "input_layernorm.weight", m->hidden), L.inputNorm); !s)
            return s.error();
        if (auto s = take(loadVector(store, l + "post_attention_layernorm.weight", m->hidden), L.postNorm); !s)
            return s.error();
        // q_norm decides for both: once it is present, k_norm is loaded too, each with headDim
        // values shared by the heads.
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
