#include "QXAI/Runtime/Models/GemmaEncoder.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/FewTokenKernel.h"
#include "QXAI/Runtime/FourBitPairs.h"
#include "QXAI/Runtime/Limits.h"
#include "QXAI/Runtime/Models/GemmaVisionTower.h"
#include "QXAI/Runtime/Ops/Activations.h"
#include "QXAI/Runtime/Ops/GemmaPanels.h"
#include "QXAI/Runtime/Ops/Layers.h"
#include "QXAI/Runtime/Ops/Rotary.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"
#include "QXAI/Runtime/Weights/GemmaBlockWeights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

namespace qx::runtime {

namespace {

// Tokens per forward pass of a batch: the per-layer inputs take layers · width floats a token
// (48 KiB at the real size), so a pass is capped to keep scratch memory near 100 MB.
constexpr int kPassTokens = 2048;

struct GemmaLayer {
    Linear q, k, v, o, gate, up, down, inputGate, inputProjection;
    BlockNorms norms;
    std::vector<float> postInputNorm;
    float scalar = 1.0f;
    bool sliding = false;
    int kvHeads = 0, headDim = 0;
};

// Up to this many tokens, 4-bit products multiply each unpacked weight row with every token
// instead of building bf16 panels (a query reads its weights once).
constexpr int kFewTokens = 32;
constexpr int kElementwiseOnCaller = 256;
constexpr unsigned kFewTokenThreads = 8;

bool fourBitPanels(const Linear& l) {
    const QuantizedMatrix& w = l.quantizedMatrix();
    return kernels::bf16Prefill() && l.isQuantized() && !l.hasBias() && w.bits == 4 && w.groupSize == 64 &&
           w.cols % 64 == 0 && w.scaleType == DType::bf16;
}

// Many tokens: the matrices' 32-row tiles form one pool job (one wait instead of two per
// matrix); each tile unpacks its 4-bit rows into bf16 pair panels 256 columns deep and runs
// the panel kernel over every token.
void panelProject(const std::vector<Linear::Target>& list, const float* x, int n, ThreadPool& pool) {
    const int in = list.front().layer->inFeatures(), pairs = in / 2, width = kernels::panelWidth();
    constexpr int kDepth = 256;
    const Buffer xbStore = bf16PairRows(x, n, in, pool);
    const uint32_t* xb = pairRows(xbStore);
    std::vector<std::pair<const Linear::Target*, int>> tiles;  // matrix, first row
    for (const auto& t : list)
        for (int o = 0; o < t.layer->outFeatures(); o += width) tiles.emplace_back(&t, o);
    pool.parallelFor(tiles.size(), 1, [&](size_t b, size_t e) {
        thread_local std::vector<uint32_t> panel;
        panel.resize(size_t(kDepth / 2) * size_t(width));
        for (size_t i = b; i < e; ++i) {
            const Linear& l = *tiles[i].first->layer;
            const int o0 = tiles[i].second, out = l.outFeatures(), cols = std::min(width, out - o0);
            float* y = tiles[i].first->y;
            zeroStrip(y + o0, n, size_t(out), cols);
            for (int k0 = 0; k0 < in; k0 += kDepth) {
                const int depth = std::min(kDepth, in - k0);
                fourBitPanelBf16(l.quantizedMatrix(), o0, cols, k0, depth, panel.data(), width);
                kernels::gemmPanelBf16(xb + k0 / 2, pairs, n, panel.data(), depth / 2, cols, y + o0, out);
            }
        }
    });
}

// Without bf16 instructions: float panels of the 4-bit matrices, unpacked sixteen rows at a
// time (any number of tokens; a query reads each weight once, a batch shares every panel among
// up to 512 tokens).
bool floatPanels(const std::vector<Linear::Target>& list, int in) {
    for (const auto& t : list)
        if (!t.layer->isQuantized() || t.layer->hasBias() || t.layer->inFeatures() != in ||
            !fourBitFloatPanels(t.layer->quantizedMatrix()))
            return false;
    return true;
}

void floatProject(const std::vector<Linear::Target>& list, const float* x, int n, ThreadPool& pool) {
    std::vector<FloatPanelTarget> targets;
    for (const auto& t : list) targets.push_back({t.layer->outFeatures(), t.y});
    floatPanelProject(
        targets, list.front().layer->inFeatures(), x, n, pool,
        [&](size_t m, int rowBegin, int rows, int colBegin, int depth, float* panel) {
            fourBitPanelF32(list[m].layer->quantizedMatrix(), rowBegin, rows, colBegin, depth, panel);
        },
        n <= kFewTokens ? kFewTokenThreads : 0);
}

// One pool job over the rows of all the matrices in `list`, stacked: `rowsOf(t, begin, end)` fills
// rows [begin, end) of target t. Short products: a team of eight waits less on a preempted thread
// at the end of each one (measured on a busy machine: a few times faster than the whole pool).
template <typename RowsOf>
void acrossStackedRows(const std::vector<Linear::Target>& list, ThreadPool& pool, RowsOf rowsOf) {
    size_t rows = 0;
    for (const auto& t : list) rows += size_t(t.layer->outFeatures());
    pool.parallelFor(
        rows, 16,
        [&](size_t b, size_t e) {
            size_t base = 0;
            for (const auto& t : list) {
                const size_t end = base + size_t(t.layer->outFeatures());
                if (std::max(b, base) < std::min(e, end))
                    rowsOf(t, int(std::max(b, base) - base), int(std::min(e, end) - base));
                base = end;
            }
        },
        kFewTokenThreads);
}

// A few tokens without bf16 instructions: table-unpacked weight rows times up to eight tokens,
// one pool job over the rows of all the matrices.
void floatFewProject(const std::vector<Linear::Target>& list, const float* x, int n, ThreadPool& pool) {
    thread_local std::vector<float> prepared;
    prepareFewFloatTokens(x, n, list.front().layer->inFeatures(), prepared);
    const float* ready = prepared.data();
    acrossStackedRows(list, pool, [&](const Linear::Target& t, int begin, int end) {
        fourBitFewTokenRows(t.layer->quantizedMatrix(), ready, n, t.y, t.layer->outFeatures(), begin, end);
    });
}

// y = x·Wᵀ for matrices that share the input x: a few tokens go through one prepared input and
// one pool job over the rows of all the matrices; more tokens through one job over the tiles
// of all of them; other matrices (float, other widths) the Linear way, one by one.
void project(std::initializer_list<Linear::Target> targets, const float* x, int n, ThreadPool& pool) {
    const int in = targets.begin()->layer->inFeatures();
    bool few = n <= kFewTokens, panels = true;
    for (const auto& t : targets) {
        few = few && t.layer->isQuantized() && !t.layer->hasBias() && t.layer->inFeatures() == in &&
              fewTokenSupported(t.layer->quantizedMatrix());
        panels = panels && t.layer->inFeatures() == in && fourBitPanels(*t.layer);
    }
    const std::vector<Linear::Target> list(targets);
    if (!few) {
        if (panels) return panelProject(list, x, n, pool);
        if (floatPanels(list, in))
            return n <= kFewTokens ? floatFewProject(list, x, n, pool) : floatProject(list, x, n, pool);
        for (const auto& t : list) t.layer->forward(x, n, t.y, pool);
        return;
    }
    thread_local FewTokenInput prepared;
    prepareFewTokenInput(x, n, in, prepared);
    const FewTokenInput& ready = prepared;
    acrossStackedRows(list, pool, [&](const Linear::Target& t, int begin, int end) {
        fewTokenGemv(t.layer->quantizedMatrix(), ready, t.y, t.layer->outFeatures(), begin, end);
    });
}

// A pool without workers: every call runs on the caller. The small steps of a few-token input
// (norms, rotary, attention over a handful of keys) cost less than a hand-off to the team.
ThreadPool& callerOnly() {
    static ThreadPool pool(1);
    return pool;
}

void addInto(float* x, const float* h, size_t n) {
    for (size_t i = 0; i < n; ++i) x[i] += h[i];
}

}  // namespace

struct GemmaEncoder::Weights {
    GemmaTextConfig c;
    EncoderFraming framing;
    Linear embedding, layerInputProjection, projection;
    bool projected = false;
    std::vector<float> layerInputNorm, finalNorm;
    std::vector<GemmaLayer> layers;
    // One rotary per (kind, head width) pair in use; each layer points at its own.
    std::vector<Rotary> rotaries;
    std::vector<size_t> rotaryOfLayer;
    TensorLedger ledger;
    std::vector<std::shared_ptr<MappedFile>> mappings;  // the weights the views point into

    Status linear(const ModelFolder& f, const std::string& name, int in, int out, Linear& into) {
        if (auto s = take(Linear::load(f.tensors(), name, f.quantization()), into); !s) return s.error();
        if (into.inFeatures() != in || (out >= 0 && into.outFeatures() != out))
            return Error("Pesi del modello non validi: " + name);
        ledger.recordLinear(f.tensors(), name, into);
        return {};
    }

    Status forward(std::span<const EncoderInput> inputs, std::vector<std::vector<float>>& out);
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
    std::vector<std::pair<bool, int>> rotaryKeys;  // (sliding, head width)
    for (int i = 0; i < c.layers; ++i) {
        const std::pair<bool, int> key{c.sliding[size_t(i)], c.attention[size_t(i)].headDim};
        auto found = std::find(rotaryKeys.begin(), rotaryKeys.end(), key);
        if (found == rotaryKeys.end()) {
            rotaryKeys.push_back(key);
            const GemmaRope& rope = key.first ? c.slidingRope : c.fullRope;
            w.rotaries.push_back(Rotary::proportional(key.second, rope.partial, rope.theta));
            found = rotaryKeys.end() - 1;
        }
        w.rotaryOfLayer.push_back(size_t(found - rotaryKeys.begin()));
    }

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
    for (const EncoderInput& in : inputs) {
        if (in.tokens.empty()) return Error("Nessun token da elaborare");
        if (int(in.tokens.size()) > w.c.maxTokens) return Error("Testo troppo lungo per il modello");
        for (int32_t t : in.tokens)
            if (t < 0 || t >= w.embedding.outFeatures()) return Error("Token fuori dal vocabolario");
        if (in.injected && (in.injected->firstToken < 0 || in.injected->count < 0 || !in.injected->rows ||
                            in.injected->firstToken + in.injected->count > int(in.tokens.size())))
            return Error("Righe dell'immagine fuori dalla sequenza");
    }
    std::vector<std::vector<float>> out(inputs.size());
    // Consecutive inputs form groups of about equal tokens, at most one per thread and at most
    // kPassTokens each (a longer input runs alone). Fewer inputs than threads would leave
    // threads idle as groups of one: they form as few groups as kPassTokens allows, and each
    // spreads its steps over the pool.
    ThreadPool& pool = ThreadPool::shared();
    const bool groupPerThread = inputs.size() >= pool.size();
    size_t total = 0;
    for (const EncoderInput& in : inputs) total += in.tokens.size();
    const size_t groups = std::min<size_t>(
        inputs.size(), std::max<size_t>(groupPerThread ? pool.size() : 1, (total + kPassTokens - 1) / kPassTokens));
    const size_t target = (total + groups - 1) / groups;
    std::vector<std::pair<size_t, size_t>> spans;  // [first, last) inputs
    for (size_t first = 0; first < inputs.size();) {
        size_t last = first + 1, tokens = inputs[first].tokens.size();
        while (last < inputs.size() && tokens + inputs[last].tokens.size() <= std::min<size_t>(target, kPassTokens))
            tokens += inputs[last++].tokens.size();
        spans.emplace_back(first, last);
        first = last;
    }
    std::mutex failureMutex;
    Status failure;
    auto run = [&](size_t g) {
        std::vector<std::vector<float>> part;
        if (auto s = w_->forward(inputs.subspan(spans[g].first, spans[g].second - spans[g].first), part); !s) {
            std::lock_guard lock(failureMutex);
            failure = s;
            return;
        }
        for (size_t i = spans[g].first; i < spans[g].second; ++i) out[i] = std::move(part[i - spans[g].first]);
    };
    // Groups per thread run side by side, each on one thread from start to end: no barrier per
    // step, so a preempted thread delays only its own group, and threads that finish early
    // claim the next group. Otherwise each group in turn spreads every step over the pool.
    if (!groupPerThread || spans.size() == 1)
        for (size_t g = 0; g < spans.size(); ++g) run(g);
    else
        pool.parallelFor(spans.size(), 1, [&](size_t b, size_t e) {
            for (size_t g = b; g < e; ++g) run(g);
        });
    if (!failure) return failure.error();
    return out;
}

Status GemmaEncoder::Weights::forward(std::span<const EncoderInput> inputs, std::vector<std::vector<float>>& out) {
    ThreadPool& pool = ThreadPool::shared();
    auto& buffers = BufferPool::shared();
    const int H = c.hidden, P = c.perLayerInput, L = c.layers;
    std::vector<int> offsets{0};
    for (const EncoderInput& in : inputs) offsets.push_back(offsets.back() + int(in.tokens.size()));
    const int n = offsets.back();
    const size_t nh = size_t(n) * size_t(H);
    const int maxQ = c.widestQuery(), maxKv = c.widestKeyValue();
    // Sizes come from a downloaded config: the scratch of a pass must fit the memory limit.
    const double scratch =
        4.0 * double(n) *
        (2.0 * H + 2.0 * maxQ + 2.0 * maxKv + std::max(c.intermediate, P) + c.intermediate + double(L) * P);
    if (scratch + double(limits::activeBytes()) > double(limits::memoryLimitBytes()))
        return Error("Memoria del modello esaurita");
    Buffer x = buffers.acquire(nh), h = buffers.acquire(nh);
    Buffer q = buffers.acquire(size_t(n) * size_t(maxQ)), att = buffers.acquire(size_t(n) * size_t(maxQ));
    Buffer k = buffers.acquire(size_t(n) * size_t(maxKv)), v = buffers.acquire(size_t(n) * size_t(maxKv));
    Buffer g = buffers.acquire(size_t(n) * size_t(std::max(c.intermediate, P)));
    Buffer u = buffers.acquire(size_t(n) * size_t(c.intermediate));
    Buffer perLayer = buffers.acquire(size_t(n) * size_t(L) * size_t(P));

    // Embeddings scaled by sqrt(hidden); image rows arrive already in the model's scale.
    const float embedScale = std::sqrt(float(H));
    std::vector<PositionId> positions(static_cast<size_t>(n));
    for (size_t s = 0; s < inputs.size(); ++s) {
        const EncoderInput& in = inputs[s];
        for (int i = 0; i < int(in.tokens.size()); ++i) {
            const int t = offsets[s] + i;
            positions[size_t(t)] = {i, i, i};
            float* row = x.data() + size_t(t) * size_t(H);
            const InjectedEmbeddings* inj = in.injected;
            if (inj && i >= inj->firstToken && i < inj->firstToken + inj->count) {
                std::memcpy(row, inj->rows + size_t(i - inj->firstToken) * size_t(H), sizeof(float) * size_t(H));
            } else {
                embedding.row(in.tokens[size_t(i)], row);
                for (int j = 0; j < H; ++j) row[j] *= embedScale;
            }
        }
    }
    int longest = 0;
    for (const EncoderInput& in : inputs) longest = std::max(longest, int(in.tokens.size()));
    std::vector<std::vector<float>> angleTables;
    for (const Rotary& r : rotaries) angleTables.push_back(r.consecutiveTable(longest));

    // A few tokens: about 150 short jobs with steps on the caller between them. Workers that
    // fell asleep in those gaps would each time cost a wake-up longer than the job (measured:
    // a query twice as fast when they keep spinning through it).
    std::optional<ThreadPool::Burst> burst;
    if (n <= kFewTokens) burst.emplace(pool);

    // Per-layer inputs: one projection of the embeddings, scaled by 1/sqrt(hidden), each
    // layer's slice normalised on its own.
    project({{&layerInputProjection, perLayer.data()}}, x.data(), n, pool);
    const float inputScale = 1.0f / std::sqrt(float(H));
    pool.parallelFor(size_t(n) * size_t(L), 16, [&](size_t b, size_t e) {
        float* rows = perLayer.data() + b * size_t(P);
        for (size_t i = 0; i < (e - b) * size_t(P); ++i) rows[i] *= inputScale;
        rmsNorm(rows, rows, int(e - b), P, layerInputNorm.data(), 0.0f, c.eps);
    });

    // Element-wise steps of up to a few hundred tokens take tens of microseconds: cheaper on the
    // caller than a wait for the team, above all on a busy machine. Attention stays spread out
    // beyond a few tokens.
    ThreadPool& small = n <= kFewTokens ? callerOnly() : pool;
    ThreadPool& elementwise = n <= kElementwiseOnCaller ? callerOnly() : pool;
    for (int li = 0; li < L; ++li) {
        const GemmaLayer& layer = layers[size_t(li)];
        const int D = layer.headDim, kvh = layer.kvHeads;
        rmsNorm(x.data(), h.data(), n, H, layer.norms.input.data(), 0.0f, c.eps, &elementwise);
        project({{&layer.q, q.data()}, {&layer.k, k.data()}, {&layer.v, v.data()}}, h.data(), n, pool);
        const Rotary& rotary = rotaries[rotaryOfLayer[size_t(li)]];
        const std::vector<float>& angles = angleTables[rotaryOfLayer[size_t(li)]];
        elementwise.parallelFor(size_t(n), 8, [&](size_t b, size_t e) {
            const int rows = int(e - b);
            float* qb = q.data() + b * size_t(c.heads) * size_t(D);
            float* kb = k.data() + b * size_t(kvh) * size_t(D);
            rmsNorm(qb, qb, rows * c.heads, D, layer.norms.q.data(), 0.0f, c.eps);
            rmsNorm(kb, kb, rows * kvh, D, layer.norms.k.data(), 0.0f, c.eps);
            rmsNorm(v.data() + b * size_t(kvh) * size_t(D), v.data() + b * size_t(kvh) * size_t(D), rows * kvh, D,
                    nullptr, 1.0f, c.eps);  // values: no weight
            rotary.applyAt(qb, rows, c.heads, positions.data() + b, angles.data());
            rotary.applyAt(kb, rows, kvh, positions.data() + b, angles.data());
        });
        AttentionMask mask;
        mask.causal = false;
        mask.window = layer.sliding ? c.window : 0;
        const size_t qStride = size_t(c.heads) * size_t(D), kvStride = size_t(kvh) * size_t(D);
        auto attendInput = [&](size_t s) {
            const int first = offsets[s], count = offsets[s + 1] - offsets[s];
            attention(q.data() + size_t(first) * qStride, count, c.heads, k.data() + size_t(first) * kvStride,
                      v.data() + size_t(first) * kvStride, count, kvh, D, 1.0f, mask,
                      att.data() + size_t(first) * qStride, small);
        };
        // One input spreads its heads over the pool; many inputs take one input per thread.
        if (inputs.size() == 1)
            attendInput(0);
        else
            pool.parallelFor(inputs.size(), 1, [&](size_t b, size_t e) {
                for (size_t s = b; s < e; ++s) attendInput(s);
            });
        project({{&layer.o, h.data()}}, att.data(), n, pool);
        rmsNorm(h.data(), h.data(), n, H, layer.norms.postAttention.data(), 0.0f, c.eps, &elementwise);
        addRows(x.data(), h.data(), nh, 1.0f, elementwise);

        rmsNorm(x.data(), h.data(), n, H, layer.norms.preFeedforward.data(), 0.0f, c.eps, &elementwise);
        project({{&layer.gate, g.data()}, {&layer.up, u.data()}}, h.data(), n, pool);
        gatedGeluTanh(g.data(), u.data(), size_t(n) * size_t(c.intermediate), elementwise);
        project({{&layer.down, h.data()}}, g.data(), n, pool);
        rmsNorm(h.data(), h.data(), n, H, layer.norms.postFeedforward.data(), 0.0f, c.eps, &elementwise);
        addRows(x.data(), h.data(), nh, 1.0f, elementwise);

        project({{&layer.inputGate, g.data()}}, x.data(), n, pool);
        elementwise.parallelFor(size_t(n), 16, [&](size_t b, size_t e) {
            for (size_t t = b; t < e; ++t)
                gatedGeluTanhRange(g.data() + t * size_t(P), perLayer.data() + (t * size_t(L) + size_t(li)) * size_t(P),
                                   size_t(P));
        });
        project({{&layer.inputProjection, h.data()}}, g.data(), n, pool);
        rmsNorm(h.data(), h.data(), n, H, layer.postInputNorm.data(), 0.0f, c.eps, &elementwise);
        addRows(x.data(), h.data(), nh, layer.scalar, elementwise);
    }
    rmsNorm(x.data(), x.data(), n, H, finalNorm.data(), 0.0f, c.eps, &pool);

    // Mean over each input's tokens (prompt and markers included), then the output projection
    // (linear, so pooling first gives the same vector), then unit length.
    out.assign(inputs.size(), {});
    std::vector<float> pooled(static_cast<size_t>(inputs.size()) * size_t(H), 0.0f);
    for (size_t s = 0; s < inputs.size(); ++s) {
        float* p = pooled.data() + s * size_t(H);
        for (int t = offsets[s]; t < offsets[s + 1]; ++t) addInto(p, x.data() + size_t(t) * size_t(H), size_t(H));
        const float inv = 1.0f / float(offsets[s + 1] - offsets[s]);
        for (int j = 0; j < H; ++j) p[j] *= inv;
    }
    const int width = projected ? projection.outFeatures() : H;
    std::vector<float> vectors(inputs.size() * size_t(width));
    if (projected)
        project({{&projection, vectors.data()}}, pooled.data(), int(inputs.size()), pool);
    else
        vectors = pooled;
    for (size_t s = 0; s < inputs.size(); ++s) {
        out[s].assign(vectors.begin() + std::ptrdiff_t(s * size_t(width)),
                      vectors.begin() + std::ptrdiff_t((s + 1) * size_t(width)));
        l2Normalize(out[s]);
    }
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
