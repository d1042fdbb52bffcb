/*
 * Turns an image into rows for a text model. encode() resizes it to whole merge windows, cuts it
 * into patches, projects each patch to a row, adds resampled position embeddings and runs the rows
 * through the attention and MLP blocks; the merger then joins each window of patches into one
 * output row. The patches are laid out window by window from the start, and the merger depends on
 * that order. load() fills the settings and weights beforehand and returns an error when a tensor
 * cannot be taken.
 */
#include "QXAI/Runtime/Models/VisionTower.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Ops/Activations.h"
#include "QXAI/Runtime/Ops/Attention.h"
#include "QXAI/Runtime/Ops/HeadRows.h"
#include "QXAI/Runtime/Ops/ImageResize.h"
#include "QXAI/Runtime/Ops/LayerNorm.h"
#include "QXAI/Runtime/Ops/Patches.h"
#include "QXAI/Runtime/Ops/Residual.h"
#include "QXAI/Runtime/Ops/Rotary.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"
#include "QXAI/Runtime/Weights/TensorUse.h"
#include "QXAI/Runtime/Weights/VisionSettings.h"

#include <algorithm>
#include <cmath>

namespace qx::runtime {

// Picks a size whose sides are multiples of factor and at least one factor long, near the original
// proportions. Each side is first rounded to the nearest multiple: with factor 32, 100 x 200 gives
// 96 x 192. Exact halves go to the even multiple in the default rounding mode, so 80 gives 64.
// Height and width must be positive, as the scaling below divides by values made from them.
std::pair<int, int> smartResize(int height, int width, int factor, int64_t minPixels, int64_t maxPixels) {
    const double h = height, w = width, f = factor;
    double hb = std::max(f, std::nearbyint(h / f) * f);
    double wb = std::max(f, std::nearbyint(w / f) * f);
    if (hb * wb > double(maxPixels)) {
        // Scales the original sides, not the rounded ones, and rounds down to get under the limit:
        // 100 x 200 with a limit of 10000 has beta 1.414 and becomes 64 x 128, or 8192 pixels. A
        // side held at one factor can still leave the result above the limit.
        const double beta = std::sqrt(h * w / double(maxPixels));
        hb = std::max(f, std::floor(h / beta / f) * f);
        wb = std::max(f, std::floor(w / beta / f) * f);
    } else if (hb * wb < double(minPixels)) {
        // Rounds up so the area reaches the minimum: 100 x 200 with a minimum of 65536 has beta
        // 1.81 and becomes 192 x 384, or 73728 pixels.
        const double beta = std::sqrt(double(minPixels) / (h * w));
        hb = std::ceil(h * beta / f) * f;
        wb = std::ceil(w * beta / f) * f;
    }
    return {int(hb), int(wb)};
}

namespace {

struct VisionBlock {
    std::vector<float> norm1Weight, norm1Bias, norm2Weight, norm2Bias;
    Linear qkv, proj, fc1, fc2;
};

class VisionTower final : public VisionEncoder {
public:
    VisionSettings settings;
    Linear patchEmbed;
    bool channelsLast = true;          // patch values ordered (t, y, x, c); else (c, t, y, x)
    std::vector<float> positionTable;  // [side·side][hidden]
    std::vector<VisionBlock> blocks;
    std::vector<float> mergerNormWeight, mergerNormBias;
    Linear mergerFc1, mergerFc2;
    Rotary rotary;  // 2-D: a patch's row on the first quarter of a head, its column on the second
    std::vector<std::shared_ptr<MappedFile>> mappings;

    Result<ImageFeatures> encode(const RgbImage& input) override {
        if (!input.isValid()) return Error("Immagine non valida");
        const VisionSettings& s = settings;
        // Sides divisible by patch * merge give whole windows: with patch 16 and merge 2, 96 x 192
        // makes 6 x 12 patches and 18 windows.
        const int factor = s.patch * s.merge;
        const std::pair<int, int> size = smartResize(input.height, input.width, factor, s.minPixels, s.maxPixels);
        const int height = size.first, width = size.second;
        // Stays empty when the size already fits, so the input is used without a copy.
        const RgbImage redrawn =
            height == input.height && width == input.width ? RgbImage{} : resizeRgb(input, width, height);
        const RgbImage& image = redrawn.isValid() ? redrawn : input;
        ThreadPool& pool = ThreadPool::shared();

        const PatchGrid grid = PatchGrid::windowOrder(height / s.patch, width / s.patch, s.merge);
        const int n = grid.count();
        const int d = s.hidden;
        Buffer patches = BufferPool::shared().acquire(size_t(n) * size_t(s.channels * s.temporal * s.patch * s.patch));
        patchPixels(image, grid, s.patch, s.temporal, {s.rescale, s.mean, s.stdev}, channelsLast, patches.data(), pool);
        Buffer x = BufferPool::shared().acquire(size_t(n) * size_t(d));
        patchEmbed.forward(patches.data(), n, x.data(), pool);
        // The position table is a square grid, so its side is the root of its entry count, such as
        // 48 for 2304.
        const int side = int(std::lround(std::sqrt(double(s.positions))));
        addResampledPositions(x.data(), grid, positionTable.data(), side, d);

        // Rotary angles of each patch, computed once for every block.
        const int headDim = d / s.heads;
        const std::vector<PositionId> patchPositions = grid.positions();
        const std::vector<float> angleTable = rotary.table(patchPositions.data(), n);

        Buffer h = BufferPool::shared().acquire(size_t(n) * size_t(d));
        Buffer qkv = BufferPool::shared().acquire(size_t(n) * size_t(3 * d));
        Buffer q = BufferPool::shared().acquire(size_t(n) * size_t(d));
        Buffer k = BufferPool::shared().acquire(size_t(n) * size_t(d));
        Buffer v = BufferPool::shared().acquire(size_t(n) * size_t(d));
        Buffer mlp = BufferPool::shared().acquire(size_t(n) * size_t(s.intermediate));
        for (const VisionBlock& B : blocks) {
            layerNorm(x.data(), h.data(), n, d, B.norm1Weight.data(), B.norm1Bias.data(), 1e-6f, pool);
            B.qkv.forward(h.data(), n, qkv.data(), pool);
            splitQkvRotated(qkv.data(), n, d, s.heads, rotary, angleTable.data(), q.data(), k.data(), v.data(), pool);
            // Without a causal mask each patch sees the whole image. The result can overwrite h
            // because q, k and v were already taken from it.
            attend({.q = q.data(),
                    .k = k.data(),
                    .v = v.data(),
                    .out = h.data(),
                    .queries = n,
                    .keys = n,
                    .heads = s.heads,
                    .kvHeads = s.heads,
                    .headDim = headDim,
                    .scale = 1.0f / std::sqrt(float(headDim)),
                    .mask = {.causal = false}},
                   pool);
            B.proj.forward(h.data(), n, q.data(), pool);
            addResidual(x.data(), q.data(), size_t(n) * size_t(d), &pool);

            layerNorm(x.data(), h.data(), n, d, B.norm2Weight.data(), B.norm2Bias.data(), 1e-6f, pool);
            B.fc1.forward(h.data(), n, mlp.data(), pool);
            if (s.tanhGelu)
                geluTanhInPlace(mlp.data(), size_t(n) * size_t(s.intermediate), pool);
            else
                geluErfInPlace(mlp.data(), size_t(n) * size_t(s.intermediate), pool);
            B.fc2.forward(mlp.data(), n, q.data(), pool);
            addResidual(x.data(), q.data(), size_t(n) * size_t(d), &pool);
        }

        // Merger: the patches of one window side by side are one row of the next layer.
        const int windows = n / (s.merge * s.merge);
        // Normalises patch by patch, while each row is still d wide; mergerFc1 then reads the same
        // floats as rows of d * merge * merge. With d 1024 and merge 2, 72 rows of 1024 become 18
        // rows of 4096 with no copy.
        layerNorm(x.data(), h.data(), n, d, mergerNormWeight.data(), mergerNormBias.data(), 1e-6f, pool);
        Buffer merged = BufferPool::shared().acquire(size_t(windows) * size_t(mergerFc1.outFeatures()));
        mergerFc1.forward(h.data(), windows, merged.data(), pool);
        geluErfInPlace(merged.data(), merged.size(), pool);
        ImageFeatures out;
        out.tokens = windows;
        out.gridHeight = grid.rows / s.merge;
        out.gridWidth = grid.cols / s.merge;
        out.rows.resize(size_t(windows) * size_t(s.outHidden));
        mergerFc2.forward(merged.data(), windows, out.rows.data(), pool);
        return out;
    }
};

Result<std::unique_ptr<VisionTower>> load(const ModelFolder& f, TensorUse& use) {
    auto settings = readVisionSettings(f);
    if (!settings) return settings.error();
    const VisionSettings& s = *settings;
    auto t = std::make_unique<VisionTower>();
    t->settings = s;
    t->mappings = f.tensors().mappings();
    const std::string p = "vision_tower.";
    const int patchValues = s.channels * s.temporal * s.patch * s.patch;

    // The patch kernel is read as a plain tensor and flattened into a Linear with one input per
    // value of a patch: 3 channels, 2 frames and 16 x 16 pixels give 1536.
    const TensorView* kernel = use.tensor(p + "patch_embed.proj.weight");
    if (!kernel || kernel->elementCount() != int64_t(s.hidden) * patchValues || kernel->dim(0) != s.hidden)
        return Error("Pesi del modello non validi: " + p + "patch_embed.proj.weight");
    // Converted checkpoints keep convolution kernels channels-last ([out, t, y, x, c]).
    t->channelsLast = kernel->rank() == 5 && kernel->dim(4) == s.channels && kernel->dim(1) == s.temporal;
    // A five-dimensional kernel must match one of the two layouts; channels-last wins if both fit.
    // Other ranks pass and leave channelsLast false, so patchPixels() is asked for the
    // channels-first order.
    if (kernel->rank() == 5 && !t->channelsLast && !(kernel->dim(1) == s.channels && kernel->dim(2) == s.temporal))
        return Error("Pesi del modello non validi: " + p + "patch_embed.proj.weight");
    const TensorView* kernelBias = use.tensor(p + "patch_embed.proj.bias");
    if (auto st = take(Linear::fromFloatTensor(*kernel, s.hidden, patchValues, kernelBias), t->patchEmbed); !st)
        return Error("Pesi del modello non validi: " + p + "patch_embed.proj");
    if (auto st = take(use.vector(p + "pos_embed.weight", int64_t(s.positions) * s.hidden), t->positionTable); !st)
        return st.error();

    auto vector = [&](std::vector<float>& into, const std::string& name, int size) {
        return take(use.vector(name, size), into);
    };
    auto linear = [&](Linear& into, const std::string& name, int in, int out) {
        return take(use.linear(name, in, out), into);
    };
    for (int i = 0; i < s.depth; ++i) {
        const std::string b = p + "blocks." + std::to_string(i) + ".";
        VisionBlock B;
        // The braced list runs all eight loads before the loop looks at a status; the first
        // failure in list order is the one returned.
        for (const auto& st :
             {vector(B.norm1Weight, b + "norm1.weight", s.hidden), vector(B.norm1Bias, b + "norm1.bias", s.hidden),
              vector(B.norm2Weight, b + "norm2.weight", s.hidden), vector(B.norm2Bias, b + "norm2.bias", s.hidden),
              linear(B.qkv, b + "attn.qkv", s.hidden, 3 * s.hidden),
              linear(B.proj, b + "attn.proj", s.hidden, s.hidden),
              linear(B.fc1, b + "mlp.linear_fc1", s.hidden, s.intermediate),
              linear(B.fc2, b + "mlp.linear_fc2", s.intermediate, s.hidden)})
            if (!st) return st.error();
        t->blocks.push_back(std::move(B));
    }
    const int window = s.hidden * s.merge * s.merge;
    for (const auto& st : {vector(t->mergerNormWeight, p + "merger.norm.weight", s.hidden),
                           vector(t->mergerNormBias, p + "merger.norm.bias", s.hidden),
                           linear(t->mergerFc1, p + "merger.linear_fc1", window, -1),
                           linear(t->mergerFc2, p + "merger.linear_fc2", -1, s.outHidden)})
        if (!st) return st.error();
    // Both loads left the middle width open with -1, so this check ties the output of the first to
    // the input of the second.
    if (t->mergerFc2.inFeatures() != t->mergerFc1.outFeatures())
        return Error("Pesi del modello non validi: " + p + "merger.linear_fc2");

    t->rotary = Rotary::planeQuarters(s.hidden / s.heads, 10000.0);
    return t;
}

}  // namespace

Result<std::unique_ptr<VisionEncoder>> loadVisionTower(const ModelFolder& folder) {
    TensorUse use(folder.tensors(), folder.quantization());
    auto t = load(folder, use);
    if (!t) return t.error();
    return std::unique_ptr<VisionEncoder>(std::move(*t));
}

// Goes through the same load() as loadVisionTower(), so the names need no separate list to keep in
// step.
Result<std::set<std::string>> visionTowerTensors(const ModelFolder& folder) {
    return tensorsReadBy(folder, load);
}

}  // namespace qx::runtime
