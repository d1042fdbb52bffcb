#include "QXAI/Runtime/Models/GemmaVisionTower.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/FourBitPairs.h"
#include "QXAI/Runtime/Limits.h"
#include "QXAI/Runtime/Ops/Activations.h"
#include "QXAI/Runtime/Ops/GemmaPanels.h"
#include "QXAI/Runtime/Ops/ImageResize.h"
#include "QXAI/Runtime/Ops/Layers.h"
#include "QXAI/Runtime/Ops/Rotary.h"
#include "QXAI/Runtime/Ops/WholeAttention.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"
#include "QXAI/Runtime/Weights/GemmaBlockWeights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qx::runtime {

ImageSide gemmaImageSize(int width, int height, const GemmaVisionConfig& c) {
    const int unit = c.patch * c.pooling;
    const double maxPatches = double(c.softTokens) * c.pooling * c.pooling;
    if (width <= 0 || height <= 0) return {unit, unit};
    const double s = std::sqrt(maxPatches * c.patch * c.patch / (double(width) * double(height)));
    ImageSide out;
    out.width = std::max(unit, int(std::floor(width * s / unit)) * unit);
    out.height = std::max(unit, int(std::floor(height * s / unit)) * unit);
    // A very long, thin image: the short side was raised to one unit, so shorten the long side
    // until the patches fit the budget again.
    const auto patches = [&] { return double(out.width / c.patch) * double(out.height / c.patch); };
    while (patches() > maxPatches && out.width > unit && out.width >= out.height) out.width -= unit;
    while (patches() > maxPatches && out.height > unit) out.height -= unit;
    return out;
}

namespace {

// A linear map whose input and output may be clamped to ranges stored beside it
// ("<name>.input_min" … "<name>.output_max", read only when the config's "use_clipped_linears"
// says so); the weights sit at "<name>.weight" or, when the map is wrapped, at
// "<name>.linear.weight".
struct ClippedLinear {
    Linear linear;
    float inMin = -std::numeric_limits<float>::infinity(), inMax = std::numeric_limits<float>::infinity();
    float outMin = -std::numeric_limits<float>::infinity(), outMax = std::numeric_limits<float>::infinity();
    bool clipsInput = false, clipsOutput = false;

    void forward(const float* x, int rows, float* y, ThreadPool& pool) const {
        Buffer clamped;
        if (clipsInput) {
            clamped = clampedInput(x, rows, pool);
            x = clamped.data();
        }
        linear.forward(x, rows, y, pool);
        if (clipsOutput) clampRows(y, y, rows, linear.outFeatures(), outMin, outMax, pool);
    }

    // The input within its bounds, as a copy (other maps read the same input unclamped).
    Buffer clampedInput(const float* x, int rows, ThreadPool& pool) const {
        Buffer clamped = BufferPool::shared().acquire(size_t(rows) * size_t(linear.inFeatures()));
        clampRows(x, clamped.data(), rows, linear.inFeatures(), inMin, inMax, pool);
        return clamped;
    }

    // Thousands of patch rows: spread over the pool, or the caller alone holds up every thread.
    static void clampRows(const float* x, float* out, int rows, int width, float lo, float hi, ThreadPool& pool) {
        pool.parallelFor(size_t(rows), 64, [&](size_t b, size_t e) {
            for (size_t i = b * size_t(width); i < e * size_t(width); ++i) out[i] = std::clamp(x[i], lo, hi);
        });
    }
};

// bf16 weights straight into bf16 pair panels: row j of a 32-row tile becomes column j, and a
// weight pair (columns 2p, 2p + 1) is already one uint32 in the file. The matrices that share an
// input run as one pool job over all their tiles.
void bf16Project(const std::vector<std::pair<const ClippedLinear*, float*>>& list, const float* x, int n,
                 ThreadPool& pool) {
    const int in = list.front().first->linear.inFeatures(), pairs = in / 2, width = kernels::panelWidth();
    constexpr int kPairs = 128;  // 256 columns deep
    const Buffer xbStore = bf16PairRows(x, n, in, pool);
    const uint32_t* xb = pairRows(xbStore);
    std::vector<std::pair<size_t, int>> tiles;  // target, first row
    for (size_t i = 0; i < list.size(); ++i)
        for (int o = 0; o < list[i].first->linear.outFeatures(); o += width) tiles.emplace_back(i, o);
    // Few tiles (a 768-wide output has 24) also split their tokens, so that every thread gets
    // several pieces and none waits long for the last one.
    const size_t wanted = size_t(pool.size()) * 4;
    const int rowBlocks =
        tiles.size() >= wanted ? 1 : std::max(1, std::min(int((wanted + tiles.size() - 1) / tiles.size()), n / 96));
    const int rowsPerBlock = (n + rowBlocks - 1) / rowBlocks;
    pool.parallelFor(tiles.size() * size_t(rowBlocks), 1, [&](size_t b, size_t e) {
        thread_local std::vector<uint32_t> panel;
        panel.resize(size_t(kPairs) * size_t(width));
        for (size_t task = b; task < e; ++task) {
            const auto& tile = tiles[task / size_t(rowBlocks)];
            const int r0 = int(task % size_t(rowBlocks)) * rowsPerBlock, rows = std::min(rowsPerBlock, n - r0);
            if (rows <= 0) continue;
            const ClippedLinear& l = *list[tile.first].first;
            float* y = list[tile.first].second + size_t(r0) * size_t(l.linear.outFeatures());
            const int o0 = tile.second, out = l.linear.outFeatures(), cols = std::min(width, out - o0);
            const auto* w = static_cast<const uint32_t*>(l.linear.floatMatrix().data);
            zeroStrip(y + o0, rows, size_t(out), cols);
            for (int p0 = 0; p0 < pairs; p0 += kPairs) {
                const int depth = std::min(kPairs, pairs - p0);
                // A full tile transposes in registers; a short one (the last of an odd width)
                // is gathered and padded with zeros.
                if (cols != 32 || width != 32 ||
                    !bf16RowsPanel(w + size_t(o0) * size_t(pairs) + size_t(p0), size_t(pairs), depth, panel.data()))
                    for (int p = 0; p < depth; ++p) {
                        uint32_t* dst = panel.data() + size_t(p) * size_t(width);
                        for (int j = 0; j < cols; ++j) dst[j] = w[size_t(o0 + j) * size_t(pairs) + size_t(p0 + p)];
                        for (int j = cols; j < width; ++j) dst[j] = 0u;
                    }
                kernels::gemmPanelBf16(xb + size_t(r0) * size_t(pairs) + size_t(p0), pairs, rows, panel.data(), depth,
                                       cols, y + o0, out);
            }
        }
    });
    for (const auto& target : list)
        if (target.first->clipsOutput)
            ClippedLinear::clampRows(target.second, target.second, n, target.first->linear.outFeatures(),
                                     target.first->outMin, target.first->outMax, pool);
}

// The same product on float panels, for machines without bf16 instructions.
void floatBf16Project(const std::vector<std::pair<const ClippedLinear*, float*>>& list, const float* x, int n,
                      ThreadPool& pool) {
    std::vector<FloatPanelTarget> targets;
    for (const auto& [l, y] : list) targets.push_back({l->linear.outFeatures(), y});
    floatPanelProject(targets, list.front().first->linear.inFeatures(), x, n, pool,
                      [&](size_t m, int rowBegin, int rows, int colBegin, int depth, float* panel) {
                          const Linear& l = list[m].first->linear;
                          bf16PanelF32(static_cast<const uint32_t*>(l.floatMatrix().data), l.inFeatures() / 2, rowBegin,
                                       rows, colBegin, depth, panel);
                      });
    for (const auto& target : list)
        if (target.first->clipsOutput)
            ClippedLinear::clampRows(target.second, target.second, n, target.first->linear.outFeatures(),
                                     target.first->outMin, target.first->outMax, pool);
}

// y = x·Wᵀ for maps that share x: bf16 maps without input bounds together as one job (bf16
// panels where the CPU has bf16 products, float panels on other AVX-512 machines), a bf16 map
// with input bounds alone on its clamped copy of x, the others one by one the Linear way.
void project(std::initializer_list<std::pair<const ClippedLinear*, float*>> targets, const float* x, int n,
             ThreadPool& pool) {
    const bool bf16 = kernels::bf16Prefill();
    if (!bf16 && !floatPanelsSupported()) {
        for (const auto& [l, y] : targets) l->forward(x, n, y, pool);
        return;
    }
    const auto run = [&](const std::vector<std::pair<const ClippedLinear*, float*>>& list, const float* input) {
        if (bf16)
            bf16Project(list, input, n, pool);
        else
            floatBf16Project(list, input, n, pool);
    };
    std::vector<std::pair<const ClippedLinear*, float*>> fast;
    for (const auto& [l, y] : targets) {
        const Linear& m = l->linear;
        if (m.isQuantized() || m.hasBias() || m.floatMatrix().type != DType::bf16 || m.inFeatures() % 2 != 0 || n < 4) {
            l->forward(x, n, y, pool);
        } else if (l->clipsInput) {
            const Buffer clamped = l->clampedInput(x, n, pool);
            run({{l, y}}, clamped.data());
        } else {
            fast.emplace_back(l, y);
        }
    }
    if (!fast.empty()) run(fast, x);
}

struct VisionLayer {
    ClippedLinear q, k, v, o, gate, up, down;
    BlockNorms norms;
};

// The tensor whose name ends with `suffix`, as the prefix before it ("" when absent).
std::optional<std::string> prefixOf(const TensorStore& store, const std::string& suffix) {
    std::optional<std::string> best;
    for (const auto& name : store.names())
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::string p = name.substr(0, name.size() - suffix.size());
            if (!best || p.size() < best->size()) best = p;
        }
    return best;
}

}  // namespace

struct GemmaVisionTower::Weights {
    GemmaVisionConfig c;
    int textHidden = 0;
    float textEps = 1e-6f;
    ClippedLinear patchProjection;
    Linear embedProjection;
    TensorView positionTable;  // [2][positions][hidden]; a copy: the store goes away after loading
    std::vector<float> standardBias, standardScale;
    std::vector<VisionLayer> layers;
    TensorLedger ledger;
    std::vector<std::shared_ptr<MappedFile>> mappings;

    Status linear(const ModelFolder& f, const std::string& name, int in, int out, ClippedLinear& into) {
        const auto& store = f.tensors();
        const std::string base = store.contains(name + ".linear.weight") ? name + ".linear" : name;
        if (auto s = take(Linear::load(store, base, f.quantization()), into.linear); !s) return s.error();
        if (into.linear.inFeatures() != in || into.linear.outFeatures() != out)
            return Error("Pesi del modello non validi: " + name);
        ledger.recordLinear(store, base, into.linear);
        if (!c.clippedLinears) return {};
        const struct {
            const char* key;
            float& into;
            bool& flag;
        } bounds[] = {{".input_min", into.inMin, into.clipsInput},
                      {".input_max", into.inMax, into.clipsInput},
                      {".output_min", into.outMin, into.clipsOutput},
                      {".output_max", into.outMax, into.clipsOutput}};
        for (const auto& b : bounds) {
            const TensorView* t = store.find(name + b.key);
            if (!t) continue;
            if (!isFloat(t->dtype) || t->elementCount() != 1 || std::isnan(floatAt(*t, 0)))
                return Error("Pesi del modello non validi: " + name + b.key);
            b.into = floatAt(*t, 0);
            b.flag = true;
            ledger.names.push_back(name + b.key);
        }
        return {};
    }
};

GemmaVisionTower::GemmaVisionTower() : w_(std::make_unique<Weights>()) {}
GemmaVisionTower::~GemmaVisionTower() = default;
const GemmaVisionConfig& GemmaVisionTower::config() const {
    return w_->c;
}
size_t GemmaVisionTower::weightBytes() const {
    return w_->ledger.bytes;
}
const std::vector<std::string>& GemmaVisionTower::tensorNames() const {
    return w_->ledger.names;
}

Result<std::unique_ptr<GemmaVisionTower>> GemmaVisionTower::load(const ModelFolder& f, const GemmaTextConfig& text) {
    auto config = readGemmaVisionConfig(f);
    if (!config) return config.error();
    std::unique_ptr<GemmaVisionTower> tower(new GemmaVisionTower());
    Weights& w = *tower->w_;
    w.c = *config;
    w.textHidden = text.hidden;
    w.textEps = text.eps;
    w.mappings = f.tensors().mappings();
    const GemmaVisionConfig& c = w.c;
    const auto& store = f.tensors();

    const auto tower_ = prefixOf(store, "patch_embedder.position_embedding_table");
    const auto embed = prefixOf(store, "embed_vision.embedding_projection.weight");
    if (!tower_ || !embed) return Error("Pesi del modello non validi: parte per le immagini mancante");
    const std::string p = *tower_;
    const int H = c.hidden, width = c.heads * c.headDim, kvWidth = c.kvHeads * c.headDim;
    const int patchValues = 3 * c.patch * c.patch;
    if (auto s = w.linear(f, p + "patch_embedder.input_proj", patchValues, H, w.patchProjection); !s) return s.error();
    const TensorView* table = store.find(p + "patch_embedder.position_embedding_table");
    if (!isFloat(table->dtype) || table->rank() != 3 || table->dim(0) != 2 || table->dim(1) != c.positions ||
        table->dim(2) != H)
        return Error("Pesi del modello non validi: " + p + "patch_embedder.position_embedding_table");
    w.positionTable = *table;
    w.ledger.names.push_back(p + "patch_embedder.position_embedding_table");
    w.ledger.bytes += w.positionTable.byteCount;
    if (store.contains(p + "std_bias") || store.contains(p + "std_scale")) {
        if (auto s = w.ledger.vector(f, p + "std_bias", H, w.standardBias); !s) return s.error();
        if (auto s = w.ledger.vector(f, p + "std_scale", H, w.standardScale); !s) return s.error();
    }
    if (auto s = take(Linear::load(store, *embed + "embed_vision.embedding_projection", f.quantization()),
                      w.embedProjection);
        !s)
        return s.error();
    if (w.embedProjection.inFeatures() != H || w.embedProjection.outFeatures() != text.hidden)
        return Error("Pesi del modello non validi: embed_vision.embedding_projection");
    w.ledger.recordLinear(store, *embed + "embed_vision.embedding_projection", w.embedProjection);

    for (int i = 0; i < c.layers; ++i) {
        const std::string l = p + "encoder.layers." + std::to_string(i) + ".";
        VisionLayer L;
        const struct {
            ClippedLinear& into;
            const char* name;
            int in, out;
        } linears[] = {
            {L.q, "self_attn.q_proj", H, width},          {L.k, "self_attn.k_proj", H, kvWidth},
            {L.v, "self_attn.v_proj", H, kvWidth},        {L.o, "self_attn.o_proj", width, H},
            {L.gate, "mlp.gate_proj", H, c.intermediate}, {L.up, "mlp.up_proj", H, c.intermediate},
            {L.down, "mlp.down_proj", c.intermediate, H},
        };
        for (const auto& lin : linears)
            if (auto s = w.linear(f, l + lin.name, lin.in, lin.out, lin.into); !s) return s.error();
        if (auto s = loadBlockNorms(w.ledger, f, l, H, c.headDim, L.norms); !s) return s.error();
        w.layers.push_back(std::move(L));
    }
    return tower;
}

namespace {

// x += rmsNorm(h) row by row, in one pass over the pool.
void addNormed(float* x, float* h, int rows, int width, const float* weight, float eps, ThreadPool& pool) {
    pool.parallelFor(size_t(rows), 16, [&](size_t b, size_t e) {
        rmsNorm(h + b * size_t(width), h + b * size_t(width), int(e - b), width, weight, 0.0f, eps);
        for (size_t i = b * size_t(width); i < e * size_t(width); ++i) x[i] += h[i];
    });
}

void addInto(float* x, const float* h, size_t n) {
    for (size_t i = 0; i < n; ++i) x[i] += h[i];
}

}  // namespace

Result<ImageFeatures> GemmaVisionTower::encode(const RgbImage& source) {
    if (!source.isValid()) return Error("Immagine non valida");
    const Weights& w = *w_;
    const GemmaVisionConfig& c = w.c;
    const ImageSide side = gemmaImageSize(source.width, source.height, c);
    const RgbImage image = resizeRgb(source, side.width, side.height);
    const int gw = side.width / c.patch, gh = side.height / c.patch;
    if (gw > c.positions || gh > c.positions) return Error("Immagine troppo grande per il modello");
    const int n = gw * gh, H = c.hidden, D = c.headDim;
    const int patchValues = 3 * c.patch * c.patch;
    const double scratch = 4.0 * double(n) * (2.0 * H + 4.0 * c.heads * D + 2.0 * c.intermediate + patchValues);
    if (scratch + double(limits::activeBytes()) > double(limits::memoryLimitBytes()))
        return Error("Memoria del modello esaurita");
    ThreadPool& pool = ThreadPool::shared();
    auto& buffers = BufferPool::shared();
    const size_t nh = size_t(n) * size_t(H);
    Buffer x = buffers.acquire(nh), h = buffers.acquire(nh);
    Buffer q = buffers.acquire(size_t(n) * size_t(c.heads * D)), att = buffers.acquire(size_t(n) * size_t(c.heads * D));
    Buffer k = buffers.acquire(size_t(n) * size_t(c.kvHeads * D)),
           v = buffers.acquire(size_t(n) * size_t(c.kvHeads * D));
    Buffer g = buffers.acquire(size_t(n) * size_t(c.intermediate)),
           u = buffers.acquire(size_t(n) * size_t(c.intermediate));

    // Patches in reading order, each flattened as rows, columns, RGB, in [−1, 1].
    Buffer patches = buffers.acquire(size_t(n) * size_t(patchValues));
    std::vector<int> column(static_cast<size_t>(n)), row(static_cast<size_t>(n));
    for (int py = 0; py < gh; ++py)
        for (int px = 0; px < gw; ++px) {
            const int t = py * gw + px;
            column[size_t(t)] = px;
            row[size_t(t)] = py;
            float* dst = patches.data() + size_t(t) * size_t(patchValues);
            for (int y = 0; y < c.patch; ++y) {
                const uint8_t* src =
                    image.pixels.data() + (size_t(py * c.patch + y) * size_t(image.width) + size_t(px * c.patch)) * 3;
                for (int i = 0; i < 3 * c.patch; ++i) *dst++ = 2.0f * (float(src[i]) / 255.0f - 0.5f);
            }
        }
    project({{&w.patchProjection, x.data()}}, patches.data(), n, pool);
    pool.parallelFor(size_t(n), 16, [&](size_t b, size_t e) {
        std::vector<float> ex(static_cast<size_t>(H)), ey(static_cast<size_t>(H));
        for (int t = int(b); t < int(e); ++t) {
            convertToFloat(w.positionTable, size_t(column[size_t(t)]) * size_t(H), size_t(H), ex.data());
            convertToFloat(w.positionTable, (size_t(c.positions) + size_t(row[size_t(t)])) * size_t(H), size_t(H),
                           ey.data());
            float* xr = x.data() + size_t(t) * size_t(H);
            for (int j = 0; j < H; ++j) xr[j] += ex[size_t(j)] + ey[size_t(j)];
        }
    });

    // 2-D rotary: the first half of a head turns with the column, the second with the row. The
    // angles of every patch are computed once per picture.
    const Rotary rotary = Rotary::planeHalves(D, c.ropeTheta);
    std::vector<PositionId> patchPositions(static_cast<size_t>(n));
    for (size_t t = 0; t < size_t(n); ++t) patchPositions[t] = {0, row[t], column[t]};
    const std::vector<float> angleTable = rotary.table(patchPositions.data(), n);
    const size_t anglesPerPatch = 2 * size_t(rotary.pairs());
    for (const VisionLayer& L : w.layers) {
        rmsNorm(x.data(), h.data(), n, H, L.norms.input.data(), 0.0f, c.eps, &pool);
        project({{&L.q, q.data()}, {&L.k, k.data()}, {&L.v, v.data()}}, h.data(), n, pool);
        // Per head: q and k normed with their weights, v without; then the 2-D rotary.
        pool.parallelFor(size_t(n), 16, [&](size_t b, size_t e) {
            for (size_t t = b; t < e; ++t) {
                float* qt = q.data() + t * size_t(c.heads) * size_t(D);
                float* kt = k.data() + t * size_t(c.kvHeads) * size_t(D);
                float* vt = v.data() + t * size_t(c.kvHeads) * size_t(D);
                rmsNorm(qt, qt, c.heads, D, L.norms.q.data(), 0.0f, c.eps);
                rmsNorm(kt, kt, c.kvHeads, D, L.norms.k.data(), 0.0f, c.eps);
                rmsNorm(vt, vt, c.kvHeads, D, nullptr, 1.0f, c.eps);
                const float* angles = angleTable.data() + t * anglesPerPatch;
                rotary.apply(qt, 1, c.heads, angles);
                rotary.apply(kt, 1, c.kvHeads, angles);
            }
        });
        attendWhole(q.data(), k.data(), v.data(), n, c.heads, c.kvHeads, D, 1.0f, att.data(), pool);
        project({{&L.o, h.data()}}, att.data(), n, pool);
        addNormed(x.data(), h.data(), n, H, L.norms.postAttention.data(), c.eps, pool);

        rmsNorm(x.data(), h.data(), n, H, L.norms.preFeedforward.data(), 0.0f, c.eps, &pool);
        project({{&L.gate, g.data()}, {&L.up, u.data()}}, h.data(), n, pool);
        gatedGeluTanh(g.data(), u.data(), size_t(n) * size_t(c.intermediate), pool);
        project({{&L.down, h.data()}}, g.data(), n, pool);
        addNormed(x.data(), h.data(), n, H, L.norms.postFeedforward.data(), c.eps, pool);
    }

    // Average each pooling × pooling block of patches, scaled by sqrt(hidden).
    const int pw = gw / c.pooling, ph = gh / c.pooling, tokens = pw * ph;
    std::vector<float> pooled(size_t(tokens) * size_t(H), 0.0f);
    const float scale = std::sqrt(float(H)) / float(c.pooling * c.pooling);
    for (int t = 0; t < n; ++t) {
        const int out = (row[size_t(t)] / c.pooling) * pw + column[size_t(t)] / c.pooling;
        addInto(pooled.data() + size_t(out) * size_t(H), x.data() + size_t(t) * size_t(H), size_t(H));
    }
    for (float& value : pooled) value *= scale;
    if (!w.standardBias.empty())
        for (int t = 0; t < tokens; ++t)
            for (int j = 0; j < H; ++j) {
                float& value = pooled[size_t(t) * size_t(H) + size_t(j)];
                value = (value - w.standardBias[size_t(j)]) * w.standardScale[size_t(j)];
            }
    rmsNorm(pooled.data(), pooled.data(), tokens, H, nullptr, 1.0f, w.textEps);
    ImageFeatures features;
    features.tokens = tokens;
    features.gridHeight = ph;
    features.gridWidth = pw;
    features.rows.resize(size_t(tokens) * size_t(w.textHidden));
    w.embedProjection.forward(pooled.data(), tokens, features.rows.data(), pool);
    return features;
}

}  // namespace qx::runtime
