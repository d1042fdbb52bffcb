/*
 * Loads the image tower's weights, then turns one RGB picture into rows of text-width features.
 * Loading fills a single Weights object, checking tensor shapes and recording names and byte
 * counts in a shared ledger; encoding just reads it. The sizing function decides the resized
 * picture, and so the patch grid, the buffer sizes and the number of output rows. Through the
 * blocks, x carries the running state while h is overwritten by each step, so the order of calls
 * within a block matters. Failures come back as errors in the Result.
 */
#include "QXAI/Runtime/Models/GemmaVisionTower.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Limits.h"
#include "QXAI/Runtime/Ops/Attention.h"
#include "QXAI/Runtime/Ops/ClippedProjection.h"
#include "QXAI/Runtime/Ops/GatedGeluMlp.h"
#include "QXAI/Runtime/Ops/HeadNorms.h"
#include "QXAI/Runtime/Ops/ImageResize.h"
#include "QXAI/Runtime/Ops/NormedResidual.h"
#include "QXAI/Runtime/Ops/PatchRows.h"
#include "QXAI/Runtime/Ops/PositionTable.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/Ops/SoftTokens.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"
#include "QXAI/Runtime/Weights/GemmaBlockWeights.h"

#include <algorithm>
#include <cmath>

namespace qx::runtime {

ImageSide gemmaImageSize(int width, int height, const GemmaVisionConfig& c) {
    const int unit = c.patch * c.pooling;
    const double maxPatches = double(c.softTokens) * c.pooling * c.pooling;
    // An empty or negative size gets one unit square, which also keeps the division below away
    // from zero.
    if (width <= 0 || height <= 0) return {unit, unit};
    const double s = std::sqrt(maxPatches * c.patch * c.patch / (double(width) * double(height)));
    ImageSide out;
    // Rounding down keeps the patch count within budget; the raise to one unit is what can exceed
    // it. With the same numbers, 10000 × 10 first gives 25392 × 48, which is 4761 patches, and the
    // loops below cut the width to 13440, exactly 2520.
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

struct VisionLayer {
    ClippedLinear q, k, v, o, gate, up, down;
    BlockNorms norms;
};

}  // namespace

// Everything load() fills and encode() reads. The config must be set before linear() is called,
// because it passes on c.clippedLinears.
struct GemmaVisionTower::Weights {
    GemmaVisionConfig c;
    int textHidden = 0;
    // Epsilon of the final norm before the text projection, taken from the text config; the norms
    // inside the blocks use c.eps.
    float textEps = 1e-6f;
    ClippedLinear patchProjection;
    Linear embedProjection;
    TensorView positionTable;  // [2][positions][hidden]; a copy: the store goes away after loading
    // Either both empty or both of length hidden, so encode() tests just the bias.
    std::vector<float> standardBias, standardScale;
    std::vector<VisionLayer> layers;
    TensorLedger ledger;
    // Shared ownership of the mapped files, so that views into them, such as positionTable,
    // outlive the folder's store.
    std::vector<std::shared_ptr<MappedFile>> mappings;

    Status linear(const ModelFolder& f, const std::string& name, int in, int out, ClippedLinear& into) {
        return loadClippedLinear(ledger, f, name, in, out, c.clippedLinears, into);
    }
};

GemmaVisionTower::GemmaVisionTower() : w_(std::make_unique<Weights>()) {}
// Defined here because the header just declares Weights, and unique_ptr needs the complete type to
// delete it.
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
    // The constructor is private, so make_unique could not call it.
    std::unique_ptr<GemmaVisionTower> tower(new GemmaVisionTower());
    Weights& w = *tower->w_;
    w.c = *config;
    w.textHidden = text.hidden;
    w.textEps = text.eps;
    w.mappings = f.tensors().mappings();
    const GemmaVisionConfig& c = w.c;
    const auto& store = f.tensors();

    // The two prefixes are looked up separately, so the tower and its projection into the text
    // width may sit under different ones.
    const auto tower_ = prefixOfTensor(store, "patch_embedder.position_embedding_table");
    const auto embed = prefixOfTensor(store, "embed_vision.embedding_projection.weight");
    if (!tower_ || !embed) return Error("Pesi del modello non validi: parte per le immagini mancante");
    const std::string p = *tower_;
    // Attention width is heads · headDim and need not equal H; the o projection maps it back to H
    // so the residual can be added.
    const int H = c.hidden, width = c.heads * c.headDim, kvWidth = c.kvHeads * c.headDim;
    const int patchValues = 3 * c.patch * c.patch;
    if (auto s = w.linear(f, p + "patch_embedder.input_proj", patchValues, H, w.patchProjection); !s) return s.error();
    const TensorView* table = store.find(p + "patch_embedder.position_embedding_table");
    if (!isFloat(table->dtype) || table->rank() != 3 || table->dim(0) != 2 || table->dim(1) != c.positions ||
        table->dim(2) != H)
        return Error("Pesi del modello non validi: " + p + "patch_embedder.position_embedding_table");
    w.positionTable = *table;
    // The table is taken straight from the store, so its name and size are entered in the ledger
    // by hand.
    w.ledger.names.push_back(p + "patch_embedder.position_embedding_table");
    w.ledger.bytes += w.positionTable.byteCount;
    // The statistics are optional as a pair: if one is present, both are read, and a failure on
    // either fails the load.
    if (store.contains(p + "std_bias") || store.contains(p + "std_scale")) {
        if (auto s = w.ledger.vector(f, p + "std_bias", H, w.standardBias); !s) return s.error();
        if (auto s = w.ledger.vector(f, p + "std_scale", H, w.standardScale); !s) return s.error();
    }
    if (auto s = take(Linear::load(store, *embed + "embed_vision.embedding_projection", f.quantization()),
                      w.embedProjection);
        !s)
        return s.error();
    // Linear::load is not told the expected sizes, so they are checked here, against the tower's
    // width on one side and the text encoder's on the other.
    if (w.embedProjection.inFeatures() != H || w.embedProjection.outFeatures() != text.hidden)
        return Error("Pesi del modello non validi: embed_vision.embedding_projection");
    w.ledger.recordLinear(store, *embed + "embed_vision.embedding_projection", w.embedProjection);

    for (int i = 0; i < c.layers; ++i) {
        const std::string l = p + "encoder.layers." + std::to_string(i) + ".";
        VisionLayer L;
        // Each row refers to a field of L, so L may be moved into the layer list only after the
        // loop has filled them.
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

Result<ImageFeatures> GemmaVisionTower::encode(const RgbImage& source) {
    if (!source.isValid()) return Error("Immagine non valida");
    const Weights& w = *w_;
    const GemmaVisionConfig& c = w.c;
    const ImageSide side = gemmaImageSize(source.width, source.height, c);
    const RgbImage image = resizeRgb(source, side.width, side.height);
    const RasterGrid grid{side.width / c.patch, side.height / c.patch};
    // Column and row each index the learned position table, so neither side of the grid may exceed
    // its number of positions, even when the total patch count fits.
    if (grid.columns > c.positions || grid.rows > c.positions) return Error("Immagine troppo grande per il modello");
    const int n = grid.count(), H = c.hidden, D = c.headDim;
    const int patchValues = 3 * c.patch * c.patch;
    // Bytes for the float buffers acquired below: two of H, four of attention width, two of the
    // MLP width and the patch values, per patch. Keys and values are counted at the full head
    // count. With H 768, 12 heads of 64, MLP width 3072 and patch 16, that is 11520 floats or
    // 46080 bytes a patch. Testing before acquiring lets an oversized picture return an error.
    const double scratch = 4.0 * double(n) * (2.0 * H + 4.0 * c.heads * D + 2.0 * c.intermediate + patchValues);
    if (scratch + double(limits::activeBytes()) > double(limits::memoryLimitBytes()))
        return Error("Memoria del modello esaurita");
    ThreadPool& pool = ThreadPool::shared();
    auto& buffers = BufferPool::shared();
    const size_t nh = size_t(n) * size_t(H);
    // x holds the running state of every patch, and h takes the normed input and then the output
    // of each half of a block.
    Buffer x = buffers.acquire(nh), h = buffers.acquire(nh);
    Buffer q = buffers.acquire(size_t(n) * size_t(c.heads * D)), att = buffers.acquire(size_t(n) * size_t(c.heads * D));
    Buffer k = buffers.acquire(size_t(n) * size_t(c.kvHeads * D)),
           v = buffers.acquire(size_t(n) * size_t(c.kvHeads * D));
    Buffer g = buffers.acquire(size_t(n) * size_t(c.intermediate)),
           u = buffers.acquire(size_t(n) * size_t(c.intermediate));

    // Patches in reading order, values in [−1, 1], projected and given the learned embeddings of
    // their column and row.
    Buffer patches = buffers.acquire(size_t(n) * size_t(patchValues));
    rasterPatches(image, c.patch, grid, patches.data());
    projectClipped({{&w.patchProjection, x.data()}}, patches.data(), n, pool);
    addGridPositions(x.data(), w.positionTable, c.positions, grid, H, pool);

    // 2-D rotary: the first half of a head turns with the column, the second with the row. The
    // angles of every patch are computed once per picture.
    const Rotary rotary = Rotary::planeHalves(D, c.ropeTheta);
    const std::vector<PositionId> positions = grid.positions();
    const std::vector<float> angleTable = rotary.table(positions.data(), n);
    // Raw pointers into buffers that all layers reuse; they must stay acquired until the loop
    // ends.
    const AttentionRows heads{q.data(), k.data(), v.data(), c.heads, c.kvHeads, D};
    for (const VisionLayer& L : w.layers) {
        // The norm writes to h, leaving x intact for the residual added after attention.
        rmsNorm(x.data(), h.data(), n, H, L.norms.input.data(), 0.0f, c.eps, &pool);
        projectClipped({{&L.q, q.data()}, {&L.k, k.data()}, {&L.v, v.data()}}, h.data(), n, pool);
        // Has to run between projection and attention, since it changes q, k and v in place.
        normAndTurnHeads(heads, n, {L.norms.q.data(), L.norms.k.data(), c.eps}, {rotary, angleTable.data()}, pool);
        attend({.q = q.data(),
                .k = k.data(),
                .v = v.data(),
                .out = att.data(),
                .queries = n,
                .keys = n,
                .heads = c.heads,
                .kvHeads = c.kvHeads,
                .headDim = D,
                .mask = {.causal = false},
                .bf16 = true},
               pool);
        // h can be overwritten now, because q, k and v were already computed from it.
        projectClipped({{&L.o, h.data()}}, att.data(), n, pool);
        addNormedResidual(x.data(), h.data(), n, H, L.norms.postAttention.data(), c.eps, 1.0f, pool);

        // Reads x after the attention residual was added, so the two halves of a block run in
        // sequence, not side by side.
        rmsNorm(x.data(), h.data(), n, H, L.norms.preFeedforward.data(), 0.0f, c.eps, &pool);
        gatedGeluMlp({L.gate, L.up, L.down}, h.data(), n, g.data(), u.data(), pool);
        addNormedResidual(x.data(), h.data(), n, H, L.norms.postFeedforward.data(), c.eps, 1.0f, pool);
    }

    // Each pooling × pooling block of patches averaged and scaled by sqrt(hidden), standardised
    // where the tower carries the statistics, normed without a weight, then mapped to the text
    // width.
    ImageFeatures features;
    // Both divisions are exact, because the picture's sides are multiples of patch · pooling. A 69
    // × 33 grid with pooling 3 gives 23 × 11 = 253 tokens.
    features.gridWidth = grid.columns / c.pooling;
    features.gridHeight = grid.rows / c.pooling;
    features.tokens = features.gridWidth * features.gridHeight;
    std::vector<float> pooled = poolPatchBlocks(x.data(), grid, c.pooling, std::sqrt(float(H)), H);
    if (!w.standardBias.empty())
        standardizeRows(pooled.data(), features.tokens, H, w.standardBias.data(), w.standardScale.data());
    // Runs in place, and after the standardisation, which would otherwise shift and scale rows
    // that had already been normed.
    rmsNorm(pooled.data(), pooled.data(), features.tokens, H, nullptr, 1.0f, w.textEps);
    features.rows.resize(size_t(features.tokens) * size_t(w.textHidden));
    w.embedProjection.forward(pooled.data(), features.tokens, features.rows.data(), pool);
    return features;
}

}  // namespace qx::runtime
