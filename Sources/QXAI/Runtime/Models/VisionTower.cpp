#include "QXAI/Runtime/Models/VisionTower.h"

#include "QXAI/Runtime/Weights/ConfigReader.h"
#include "QXCore/FileBytes.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Ops/ImageResize.h"
#include "QXAI/Runtime/Ops/Layers.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"
#include "QXAI/Runtime/Weights/TensorUse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace qx::runtime {

std::pair<int, int> smartResize(int height, int width, int factor, int64_t minPixels, int64_t maxPixels) {
    const double h = height, w = width, f = factor;
    double hb = std::max(f, std::nearbyint(h / f) * f);
    double wb = std::max(f, std::nearbyint(w / f) * f);
    if (hb * wb > double(maxPixels)) {
        const double beta = std::sqrt(h * w / double(maxPixels));
        hb = std::max(f, std::floor(h / beta / f) * f);
        wb = std::max(f, std::floor(w / beta / f) * f);
    } else if (hb * wb < double(minPixels)) {
        const double beta = std::sqrt(double(minPixels) / (h * w));
        hb = std::ceil(h * beta / f) * f;
        wb = std::ceil(w * beta / f) * f;
    }
    return {int(hb), int(wb)};
}

namespace {

inline float geluErf(float x) {
    return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f));
}

void layerNorm(const float* x, float* out, int rows, int width, const float* weight, const float* bias, float eps,
               ThreadPool& pool) {
    pool.parallelFor(size_t(rows), 16, [&](size_t r0, size_t r1) {
        for (size_t r = r0; r < r1; ++r) {
            const float* xr = x + r * size_t(width);
            float* o = out + r * size_t(width);
            double mean = 0.0;
            for (int i = 0; i < width; ++i) mean += xr[i];
            mean /= width;
            double var = 0.0;
            for (int i = 0; i < width; ++i) var += (xr[i] - mean) * (xr[i] - mean);
            const float inv = float(1.0 / std::sqrt(var / width + double(eps)));
            for (int i = 0; i < width; ++i) o[i] = float(xr[i] - mean) * inv * weight[i] + bias[i];
        }
    });
}

// x += y over a whole activation (a million values for a 512 × 512 image), split over the pool.
void addInto(float* x, const float* y, size_t n, ThreadPool& pool) {
    pool.parallelFor(n, 65536, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) x[i] += y[i];
    });
}

struct VisionBlock {
    std::vector<float> norm1Weight, norm1Bias, norm2Weight, norm2Bias;
    Linear qkv, proj, fc1, fc2;
};

struct VisionSettings {
    int depth = 0, hidden = 0, intermediate = 0, heads = 0, channels = 3, patch = 0, temporal = 1, merge = 1;
    int positions = 0, outHidden = 0;
    bool tanhGelu = true;
    std::array<float, 3> mean{0.5f, 0.5f, 0.5f}, stdev{0.5f, 0.5f, 0.5f};
    float rescale = 1.0f / 255.0f;
    int64_t minPixels = 56 * 56, maxPixels = 28 * 28 * 1280;
};

// The largest picture the processor may ask for: 16.7 megapixels, 50 MB of RGB.
constexpr int64_t kMaxPixels = int64_t(1) << 24;
// preprocessor_config.json is a few hundred bytes; anything past this is not one.
constexpr size_t kMaxPreprocessorBytes = 1 << 20;

// The three per-channel values of `key`, when present: finite, and positive when `positive`.
bool readChannels(const nlohmann::json& p, const char* key, std::array<float, 3>& into, bool positive) {
    auto m = p.find(key);
    if (m == p.end()) return true;
    if (!m->is_array() || m->size() != 3) return false;
    for (size_t c = 0; c < 3; ++c) {
        if (!(*m)[c].is_number()) return false;
        const double value = (*m)[c].get<double>();
        if (!std::isfinite(value) || std::fabs(value) > 1e3 || (positive && !(value > 1e-6))) return false;
        into[c] = float(value);
    }
    return true;
}

// Every value comes with the download: read through the checked reader, with ranges that keep
// buffers and loops bounded.
Result<VisionSettings> readSettings(const ModelFolder& f) {
    const Error invalid("Configurazione della parte visiva non valida");
    auto it = f.config().find("vision_config");
    if (it == f.config().end() || !it->is_object()) return Error("Configurazione della parte visiva incompleta");
    const nlohmann::json& v = *it;
    ConfigReader c(v);
    VisionSettings s;
    s.depth = int(c.integer("depth", 0, 256));
    s.hidden = int(c.integer("hidden_size", 1, 8192));
    s.intermediate = int(c.integer("intermediate_size", 1, 65536));
    s.heads = int(c.integer("num_heads", 1, 256));
    s.channels = int(c.integer("in_channels", 3, 3, 3));
    s.patch = int(c.integer("patch_size", 1, 64));
    s.temporal = int(c.integer("temporal_patch_size", 2, 1, 4));
    s.merge = int(c.integer("spatial_merge_size", 2, 1, 4));
    s.positions = int(c.integer("num_position_embeddings", 1, 1 << 16));
    s.outHidden = int(c.integer("out_hidden_size", 1, 65536));
    const std::string activation = c.text("hidden_act", "gelu_pytorch_tanh");
    if (auto st = c.status(); !st) return st.error();
    // Features taken from intermediate blocks into the text layers: not part of this family.
    if (auto deep = v.find("deepstack_visual_indexes"); deep != v.end() && !(deep->is_array() && deep->empty()))
        return Error("Configurazione della parte visiva non supportata: deepstack_visual_indexes");
    if (activation != "gelu_pytorch_tanh" && activation != "gelu") return invalid;
    s.tanhGelu = activation == "gelu_pytorch_tanh";
    const int side = int(std::lround(std::sqrt(double(s.positions))));
    if (s.hidden % s.heads != 0 || (s.hidden / s.heads) % 4 != 0 || side * side != s.positions) return invalid;

    // The image processor's settings; defaults are the family's. A file that is not a JSON
    // object, or not a regular file, counts as absent; one too large to be a processor's
    // settings, or with unusable values, makes the picture part unusable.
    const WholeFile text = readWholeFileOrWhy(f.path() / "preprocessor_config.json", kMaxPreprocessorBytes);
    if (text.problem == WholeFile::Problem::tooLarge) return invalid;
    const nlohmann::json p = text.problem == WholeFile::Problem::none ? nlohmann::json::parse(text.bytes, nullptr, false)
                                                                      : nlohmann::json();
    if (p.is_object()) {
        if (!readChannels(p, "image_mean", s.mean, false) || !readChannels(p, "image_std", s.stdev, true))
            return invalid;
        ConfigReader pc(p);
        s.rescale = float(pc.number("rescale_factor", s.rescale, 1e-6, 1.0));
        const nlohmann::json empty = nlohmann::json::object();
        auto size = p.find("size");
        ConfigReader sc(size != p.end() && size->is_object() ? *size : empty);
        // The "size" object's bounds win over the older top-level keys.
        const int64_t minPixels = pc.integer("min_pixels", s.minPixels, 1, kMaxPixels);
        const int64_t maxPixels = pc.integer("max_pixels", s.maxPixels, 1, kMaxPixels);
        s.minPixels = sc.integer("min_pixels", sc.integer("shortest_edge", minPixels, 1, kMaxPixels), 1, kMaxPixels);
        s.maxPixels = sc.integer("max_pixels", sc.integer("longest_edge", maxPixels, 1, kMaxPixels), 1, kMaxPixels);
        if (auto st = pc.status(); !st) return st.error();
        if (auto st = sc.status(); !st) return st.error();
    }
    if (s.maxPixels < s.minPixels) return invalid;
    return s;
}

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
        const int factor = s.patch * s.merge;
        // Named variables, not structured bindings: clang 14 (the fuzzing build) cannot capture
        // those in the lambdas below.
        const std::pair<int, int> size = smartResize(input.height, input.width, factor, s.minPixels, s.maxPixels);
        const int height = size.first, width = size.second;
        const RgbImage redrawn =
            height == input.height && width == input.width ? RgbImage{} : resizeRgb(input, width, height);
        const RgbImage& image = redrawn.isValid() ? redrawn : input;
        ThreadPool& pool = ThreadPool::shared();

        const int gh = height / s.patch, gw = width / s.patch;
        const int n = gh * gw;
        const int d = s.hidden;
        const int patchValues = s.channels * s.temporal * s.patch * s.patch;
        // Patch i of the window order and its grid cell.
        std::vector<int> rowOf(static_cast<size_t>(n)), colOf(static_cast<size_t>(n));
        {
            int i = 0;
            for (int by = 0; by < gh / s.merge; ++by)
                for (int bx = 0; bx < gw / s.merge; ++bx)
                    for (int my = 0; my < s.merge; ++my)
                        for (int mx = 0; mx < s.merge; ++mx, ++i) {
                            rowOf[size_t(i)] = by * s.merge + my;
                            colOf[size_t(i)] = bx * s.merge + mx;
                        }
        }
        Buffer patches = BufferPool::shared().acquire(size_t(n) * size_t(patchValues));
        pool.parallelFor(size_t(n), 16, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) {
                float* out = patches.data() + i * size_t(patchValues);
                for (int y = 0; y < s.patch; ++y)
                    for (int x = 0; x < s.patch; ++x) {
                        const size_t px =
                            (size_t(rowOf[i] * s.patch + y) * size_t(width) + size_t(colOf[i] * s.patch + x)) * 3;
                        for (int c = 0; c < 3; ++c) {
                            const float value = (float(image.pixels[px + size_t(c)]) * s.rescale - s.mean[size_t(c)]) /
                                                s.stdev[size_t(c)];
                            // A still image is every temporal frame at once.
                            for (int t = 0; t < s.temporal; ++t) {
                                const size_t at =
                                    channelsLast
                                        ? ((size_t(t) * size_t(s.patch) + size_t(y)) * size_t(s.patch) + size_t(x)) *
                                                  3 +
                                              size_t(c)
                                        : ((size_t(c) * size_t(s.temporal) + size_t(t)) * size_t(s.patch) + size_t(y)) *
                                                  size_t(s.patch) +
                                              size_t(x);
                                out[at] = value;
                            }
                        }
                    }
            }
        });
        Buffer x = BufferPool::shared().acquire(size_t(n) * size_t(d));
        patchEmbed.forward(patches.data(), n, x.data(), pool);
        addPositions(x.data(), gh, gw, rowOf, colOf);

        // Rotary angles of each patch, computed once for every block.
        const int headDim = d / s.heads;
        std::vector<PositionId> patchPositions(static_cast<size_t>(n));
        for (size_t i = 0; i < size_t(n); ++i) patchPositions[i] = {0, rowOf[i], colOf[i]};
        const std::vector<float> angleTable = rotary.table(patchPositions.data(), n);
        const size_t anglesPerPatch = 2 * size_t(rotary.pairs());

        Buffer h = BufferPool::shared().acquire(size_t(n) * size_t(d));
        Buffer qkv = BufferPool::shared().acquire(size_t(n) * size_t(3 * d));
        Buffer q = BufferPool::shared().acquire(size_t(n) * size_t(d));
        Buffer k = BufferPool::shared().acquire(size_t(n) * size_t(d));
        Buffer v = BufferPool::shared().acquire(size_t(n) * size_t(d));
        Buffer mlp = BufferPool::shared().acquire(size_t(n) * size_t(s.intermediate));
        AttentionMask everything;
        everything.causal = false;
        for (const VisionBlock& B : blocks) {
            layerNorm(x.data(), h.data(), n, d, B.norm1Weight.data(), B.norm1Bias.data(), 1e-6f, pool);
            B.qkv.forward(h.data(), n, qkv.data(), pool);
            pool.parallelFor(size_t(n), 8, [&](size_t b, size_t e) {
                for (size_t i = b; i < e; ++i) {
                    const float* row = qkv.data() + i * size_t(3 * d);
                    std::memcpy(q.data() + i * size_t(d), row, sizeof(float) * size_t(d));
                    std::memcpy(k.data() + i * size_t(d), row + d, sizeof(float) * size_t(d));
                    std::memcpy(v.data() + i * size_t(d), row + 2 * d, sizeof(float) * size_t(d));
                    const float* angles = angleTable.data() + i * anglesPerPatch;
                    rotary.apply(q.data() + i * size_t(d), 1, s.heads, angles);
                    rotary.apply(k.data() + i * size_t(d), 1, s.heads, angles);
                }
            });
            attention(q.data(), n, s.heads, k.data(), v.data(), n, s.heads, headDim, 1.0f / std::sqrt(float(headDim)),
                      everything, h.data(), pool);
            B.proj.forward(h.data(), n, q.data(), pool);
            addInto(x.data(), q.data(), size_t(n) * size_t(d), pool);

            layerNorm(x.data(), h.data(), n, d, B.norm2Weight.data(), B.norm2Bias.data(), 1e-6f, pool);
            B.fc1.forward(h.data(), n, mlp.data(), pool);
            const bool tanhGelu = s.tanhGelu;
            pool.parallelFor(size_t(n) * size_t(s.intermediate), 4096, [&](size_t b, size_t e) {
                if (tanhGelu) return kernels::geluTanhInPlace(mlp.data() + b, e - b);
                for (size_t i = b; i < e; ++i) mlp[i] = geluErf(mlp[i]);
            });
            B.fc2.forward(mlp.data(), n, q.data(), pool);
            addInto(x.data(), q.data(), size_t(n) * size_t(d), pool);
        }

        // Merger: the patches of one window side by side are one row of the next layer.
        const int windows = n / (s.merge * s.merge);
        layerNorm(x.data(), h.data(), n, d, mergerNormWeight.data(), mergerNormBias.data(), 1e-6f, pool);
        Buffer merged = BufferPool::shared().acquire(size_t(windows) * size_t(mergerFc1.outFeatures()));
        mergerFc1.forward(h.data(), windows, merged.data(), pool);
        pool.parallelFor(merged.size(), 4096, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) merged[i] = geluErf(merged[i]);
        });
        ImageFeatures out;
        out.tokens = windows;
        out.gridHeight = gh / s.merge;
        out.gridWidth = gw / s.merge;
        out.rows.resize(size_t(windows) * size_t(s.outHidden));
        mergerFc2.forward(merged.data(), windows, out.rows.data(), pool);
        return out;
    }

private:
    // The position table, a side × side grid, resampled bilinearly (corners on corners) to gh × gw.
    void addPositions(float* x, int gh, int gw, const std::vector<int>& rowOf, const std::vector<int>& colOf) const {
        const int side = int(std::lround(std::sqrt(double(settings.positions))));
        const int d = settings.hidden;
        auto coordinate = [side](int i, int cells) {
            return cells > 1 ? double(i) * double(side - 1) / double(cells - 1) : 0.0;
        };
        for (size_t i = 0; i < rowOf.size(); ++i) {
            const double fy = coordinate(rowOf[i], gh), fx = coordinate(colOf[i], gw);
            const int y0 = int(fy), x0 = int(fx);
            const int y1 = std::min(y0 + 1, side - 1), x1 = std::min(x0 + 1, side - 1);
            const float dy = float(fy - y0), dx = float(fx - x0);
            const struct {
                int y, x;
                float w;
            } corners[4] = {
                {y0, x0, (1 - dy) * (1 - dx)}, {y0, x1, (1 - dy) * dx}, {y1, x0, dy * (1 - dx)}, {y1, x1, dy * dx}};
            float* row = x + i * size_t(d);
            for (const auto& c : corners) {
                const float* p = positionTable.data() + (size_t(c.y) * size_t(side) + size_t(c.x)) * size_t(d);
                for (int j = 0; j < d; ++j) row[j] += c.w * p[j];
            }
        }
    }
};

Result<std::unique_ptr<VisionTower>> load(const ModelFolder& f, TensorUse& use) {
    auto settings = readSettings(f);
    if (!settings) return settings.error();
    const VisionSettings& s = *settings;
    auto t = std::make_unique<VisionTower>();
    t->settings = s;
    t->mappings = f.tensors().mappings();
    const std::string p = "vision_tower.";
    const int patchValues = s.channels * s.temporal * s.patch * s.patch;

    const TensorView* kernel = use.tensor(p + "patch_embed.proj.weight");
    if (!kernel || kernel->elementCount() != int64_t(s.hidden) * patchValues || kernel->dim(0) != s.hidden)
        return Error("Pesi del modello non validi: " + p + "patch_embed.proj.weight");
    // Converted checkpoints keep convolution kernels channels-last ([out, t, y, x, c]).
    t->channelsLast = kernel->rank() == 5 && kernel->dim(4) == s.channels && kernel->dim(1) == s.temporal;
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

Result<std::set<std::string>> visionTowerTensors(const ModelFolder& folder) {
    return tensorsReadBy(folder, load);
}

}  // namespace qx::runtime
