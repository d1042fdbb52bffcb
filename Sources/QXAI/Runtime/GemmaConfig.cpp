/*
 * Turns a model folder's JSON configuration into the checked text and vision settings of the Gemma
 * runtime. Both readers fetch sizes and numbers through Values, which notes a missing or
 * out-of-range entry and lets reading go on. They ask for its verdict once, before the head counts
 * serve as divisors, and only then test how the fields relate to each other. Token ids take a more
 * lenient path: an unusable one falls back to a default instead of failing the read.
 */
#include "QXAI/Runtime/GemmaConfig.h"

#include <cmath>

namespace qx::runtime {

namespace {

using nlohmann::json;

// Reads sizes from one config object, remembering the first fault instead of failing at each
// call, so a config is judged as a whole after every value has been read.
class Values {
public:
    explicit Values(const json& object) : object_(object) {}

    // The argument count picks the overload: with three the key is required, with four the second
    // is the fallback and the limits follow.
    int size(const char* key, int64_t low, int64_t high) { return size(key, -1, low, high); }
    // `fallback` < 0: the key is required.
    int size(const char* key, int64_t fallback, int64_t low, int64_t high) {
        auto it = object_.find(key);
        // An explicit null counts as absent, so it takes the fallback too.
        if (it == object_.end() || it->is_null()) {
            if (fallback < 0) missing_ = true;
            // A missing required key yields 0, not -1, so the reads that go on until verdict never
            // see a negative size.
            return int(std::max<int64_t>(fallback, 0));
        }
        // A value written as 768.0 is refused as well, because the parser stores it as floating
        // point.
        if (!it->is_number_integer() || it->get<int64_t>() < low || it->get<int64_t>() > high) {
            invalid_ = true;
            return 0;
        }
        return int(it->get<int64_t>());
    }
    // There is no required form here: an absent key gives the fallback as it stands, without a
    // range test.
    double number(const json& from, const char* key, double fallback, double low, double high) {
        auto it = from.find(key);
        if (it == from.end() || it->is_null()) return fallback;
        if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < low || it->get<double>() > high) {
            invalid_ = true;
            return fallback;
        }
        return it->get<double>();
    }
    double number(const char* key, double fallback, double low, double high) { return number(object_, key, fallback, low, high); }
    const json& object() const { return object_; }
    void invalid() { invalid_ = true; }

    // Missing keys are reported ahead of invalid values when a config has both faults.
    Status verdict() const {
        if (missing_) return Error("Configurazione del modello incompleta");
        if (invalid_) return Error("Configurazione del modello non valida");
        return {};
    }

private:
    // A reference, not a copy: the JSON object must outlive the reader.
    const json& object_;
    bool missing_ = false, invalid_ = false;
};

constexpr int64_t kMaxWidth = 1 << 16;
constexpr int64_t kMaxLayers = 512;
constexpr int64_t kMaxVocabulary = 1 << 22;
constexpr int64_t kMaxTokens = 1 << 20;
// The largest int32_t value, so an id within the limit survives the cast unchanged.
constexpr int64_t kMaxTokenId = (int64_t(1) << 31) - 1;

// "rope_parameters" either per attention kind ({"sliding_attention": {...}, "full_attention":
// {...}}) or one block for both; older configs carry rope_theta and rope_local_base_freq.
GemmaRope ropeOf(Values& v, const char* kind, const char* legacyThetaKey, double defaultTheta) {
    GemmaRope rope;
    // The legacy key becomes the fallback of the block read below, so rope_theta inside the block
    // wins over it, and the default counts only when neither is present.
    rope.theta = v.number(legacyThetaKey, defaultTheta, 1.0, 1e12);
    const json& c = v.object();
    auto params = c.find("rope_parameters");
    if (params == c.end() || !params->is_object()) return rope;
    const json* block = &*params;
    if (auto it = params->find(kind); it != params->end()) {
        // A kind that is present but null or not an object is a fault, whereas a null number
        // merely means its fallback.
        if (!it->is_object()) {
            v.invalid();
            return rope;
        }
        block = &*it;
    }
    rope.theta = v.number(*block, "rope_theta", rope.theta, 1.0, 1e12);
    rope.partial = v.number(*block, "partial_rotary_factor", 1.0, 0.0, 1.0);
    return rope;
}

// Looks in the top-level config first, then in the text config. A negative, oversized or
// non-integer scalar does not fail the read: the search moves on and ends at the fallback.
int32_t tokenId(const json& config, const json& text, const char* key, int32_t fallback) {
    for (const json* c : {&config, &text}) {
        auto it = c->find(key);
        if (it != c->end() && it->is_number_integer() && it->get<int64_t>() >= 0 && it->get<int64_t>() <= kMaxTokenId)
            return int32_t(it->get<int64_t>());
        // A list of end ids: the first one.
        if (it != c->end() && it->is_array() && !it->empty() && it->front().is_number_integer())
            return int32_t(it->front().get<int64_t>());
    }
    return fallback;
}

}  // namespace

Result<GemmaTextConfig> readGemmaTextConfig(const ModelFolder& folder) {
    Values v(folder.textConfig());
    GemmaTextConfig c;
    c.hidden = v.size("hidden_size", 1, kMaxWidth);
    c.intermediate = v.size("intermediate_size", 1, kMaxWidth * 4);
    c.layers = v.size("num_hidden_layers", 1, kMaxLayers);
    c.vocab = v.size("vocab_size", 1, kMaxVocabulary);
    c.heads = v.size("num_attention_heads", 1, 1024);
    c.kvHeads = v.size("num_key_value_heads", c.heads, 1, 1024);
    // Without head_dim the width is split evenly, e.g. 768 / 3 = 256. The test for heads > 0 is
    // needed because a faulty head count is still 0 here, before the verdict.
    c.headDim = v.size("head_dim", c.heads > 0 ? c.hidden / c.heads : 0, 2, 4096);
    c.globalKvHeads = v.size("num_global_key_value_heads", c.kvHeads, 1, 1024);
    c.globalHeadDim = v.size("global_head_dim", c.headDim, 2, 4096);
    c.window = v.size("sliding_window", 0, 0, kMaxTokens);
    c.perLayerInput = v.size("hidden_size_per_layer_input", 1, kMaxWidth);
    c.maxTokens = v.size("max_position_embeddings", 8192, 1, kMaxTokens);
    c.eps = float(v.number("rms_norm_eps", 1e-6, 0.0, 1.0));
    c.slidingRope = ropeOf(v, "sliding_attention", "rope_local_base_freq", 10000.0);
    c.fullRope = ropeOf(v, "full_attention", "rope_theta", 1000000.0);
    // Must come before the modulo tests below: a size that failed was read as 0 and would be a
    // divisor there.
    if (auto s = v.verdict(); !s) return s.error();

    // Layer kinds: "layer_types" when given, else five sliding layers to one full one; the last
    // layer always attends to the whole input.
    const json& t = v.object();
    auto types = t.find("layer_types");
    const int pattern = v.size("sliding_window_pattern", 6, 1, kMaxLayers);
    for (int i = 0; i < c.layers; ++i) {
        // With the default of 6, layers 0 to 4 slide and layer 5 is full, then the cycle repeats.
        bool sliding = (i + 1) % pattern != 0;
        if (types != t.end() && types->is_array()) {
            // A list shorter than the layer count is an error; entries past the last layer are
            // ignored.
            if (size_t(i) >= types->size() || !(*types)[size_t(i)].is_string()) return Error("Configurazione del modello non valida");
            const std::string kind = (*types)[size_t(i)].get<std::string>();
            if (kind != "sliding_attention" && kind != "full_attention") return Error("Configurazione del modello non valida");
            sliding = kind == "sliding_attention";
        }
        // A window of 0, which is also the value when the key is absent, makes every layer a full
        // one whatever the list says.
        c.sliding.push_back(sliding && c.window > 0 && i + 1 < c.layers);
    }
    // Query heads are shared out evenly among key/value heads, and rotary pairs need an even head
    // size. The last test bounds the joint width of all heads: 16 heads of 4096 make exactly 65536
    // and pass, 17 do not.
    if (c.heads % c.kvHeads || c.heads % c.globalKvHeads || c.headDim % 2 || c.globalHeadDim % 2 ||
        int64_t(c.heads) * std::max(c.headDim, c.globalHeadDim) > kMaxWidth)
        return Error("Configurazione del modello non valida");

    const json& top = folder.config();
    c.bos = tokenId(top, t, "bos_token_id", 2);
    c.eos = tokenId(top, t, "eos_token_id", 1);
    // The fallback of -1 lies outside the valid ids, so it marks an image token the model does not
    // define.
    c.imageToken = tokenId(top, t, "image_token_id", -1);
    c.imageStart = tokenId(top, t, "boi_token_id", -1);
    c.imageEnd = tokenId(top, t, "eoi_token_id", -1);
    return c;
}

Result<GemmaVisionConfig> readGemmaVisionConfig(const ModelFolder& folder) {
    auto it = folder.config().find("vision_config");
    if (it == folder.config().end() || !it->is_object()) return Error("Il modello non ha la parte per le immagini");
    Values v(*it);
    GemmaVisionConfig c;
    c.hidden = v.size("hidden_size", 1, kMaxWidth);
    c.intermediate = v.size("intermediate_size", 1, kMaxWidth * 4);
    c.layers = v.size("num_hidden_layers", 1, kMaxLayers);
    c.heads = v.size("num_attention_heads", 1, 1024);
    c.kvHeads = v.size("num_key_value_heads", c.heads, 1, 1024);
    c.headDim = v.size("head_dim", c.heads > 0 ? c.hidden / c.heads : 0, 4, 4096);
    c.patch = v.size("patch_size", 16, 1, 256);
    c.pooling = v.size("pooling_kernel_size", 3, 1, 16);
    c.positions = v.size("position_embedding_size", 10240, 1, kMaxTokens);
    c.softTokens = v.size("default_output_length", 280, 1, 1 << 14);
    c.eps = float(v.number("rms_norm_eps", 1e-6, 0.0, 1.0));
    c.ropeTheta = v.number("rope_theta", 100.0, 1.0, 1e12);
    // As for text, the value inside rope_parameters overrides the one beside it, which serves as
    // its fallback.
    if (auto params = v.object().find("rope_parameters"); params != v.object().end() && params->is_object())
        c.ropeTheta = v.number(*params, "rope_theta", c.ropeTheta, 1.0, 1e12);
    if (auto s = v.verdict(); !s) return s.error();
    // 2-D rotary splits each head in an x half and a y half, each made of rotating pairs.
    if (c.heads % c.kvHeads || c.headDim % 4 || int64_t(c.heads) * c.headDim > kMaxWidth)
        return Error("Configurazione del modello non valida");
    return c;
}

}  // namespace qx::runtime
