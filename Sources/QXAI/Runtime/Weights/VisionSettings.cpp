#include "QXAI/Runtime/Weights/VisionSettings.h"

#include "QXAI/Runtime/Weights/ConfigReader.h"
#include "QXCore/FileBytes.h"

#include <cmath>
#include <string>

namespace qx::runtime {

namespace {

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

}  // namespace

// Every value comes with the download: read through the checked reader, with ranges that keep
// buffers and loops bounded.
Result<VisionSettings> readVisionSettings(const ModelFolder& f) {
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
    const nlohmann::json p =
        text.problem == WholeFile::Problem::none ? nlohmann::json::parse(text.bytes, nullptr, false) : nlohmann::json();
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

}  // namespace qx::runtime
