/*
 * Builds the text and vision configurations from a model's JSON, filling in defaults and refusing
 * sizes that do not fit together. The text side first reads the global sizes, then decides each
 * layer's attention kind, derives a shape from it, applies per-layer overrides and checks the
 * final shapes. That order matters, as each step reads what the previous one stored. Range errors
 * collect in a ConfigReader, whereas combined checks return their own error at once.
 */
#include "QXAI/Runtime/Weights/GemmaConfig.h"

#include "QXAI/Runtime/Weights/ConfigReader.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qx::runtime {

namespace {

using nlohmann::json;

// These limits, and the small multiples used below, all fit in int, so the narrowing casts after a
// checked read lose nothing.
constexpr int64_t kMaxWidth = 1 << 16;
constexpr int64_t kMaxLayers = 512;
constexpr int64_t kMaxVocabulary = 1 << 22;
constexpr int64_t kMaxTokens = 1 << 20;
constexpr int64_t kMaxPatches = 1 << 16;
constexpr int64_t kMaxTokenId = (int64_t(1) << 31) - 1;

// "rope_parameters" either per attention kind ({"sliding_attention": {...}, "full_attention":
// {...}}) or one block for both; older configs carry rope_theta and rope_local_base_freq.
GemmaRope ropeOf(const json& config, ConfigReader& top, const char* kind, const char* legacyThetaKey,
                 double defaultTheta) {
    GemmaRope rope;
    // The older key's value becomes the fallback for the newer block, so a block without
    // rope_theta keeps it.
    rope.theta = top.number(legacyThetaKey, defaultTheta, 1.0, 1e12);
    auto params = config.find("rope_parameters");
    if (params == config.end() || !params->is_object()) return rope;
    // Starts at the whole object, which serves the flat form. If only the other attention kind is
    // listed, this stays the block and, having no rope_theta of its own, leaves theta as read
    // above.
    const json* block = &*params;
    if (auto it = params->find(kind); it != params->end()) {
        if (!it->is_object()) {
            top.refuse("rope_parameters");
            return rope;
        }
        block = &*it;
    }
    // The nested block needs its own reader, whose failure would otherwise be lost; it is passed
    // on to the caller's reader under the name rope_parameters.
    ConfigReader r(*block);
    rope.theta = r.number("rope_theta", rope.theta, 1.0, 1e12);
    rope.partial = r.number("partial_rotary_factor", 1.0, 0.0, 1.0);
    if (!r.ok()) top.refuse("rope_parameters");
    return rope;
}

int32_t tokenId(const json& config, const json& text, const char* key, int32_t fallback) {
    // The outer config wins over the text config. A single id that is negative or above
    // kMaxTokenId is skipped, not refused, so the search moves on and may end at the fallback. A
    // list such as [1, 106] gives 1.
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

// "per_layer_config": {"05": {"head_dim": 512, "num_key_value_heads": 1}, ...}. Keys are layer
// indices, written with or without leading zeros; each entry's values replace that layer's.
Status readPerLayerConfig(const json& text, GemmaTextConfig& c) {
    auto it = text.find("per_layer_config");
    if (it == text.end() || it->is_null()) return {};
    const Error invalid("Configurazione del modello non valida: per_layer_config");
    if (!it->is_object()) return invalid;
    for (const auto& [key, entry] : it->items()) {
        // At most four digits and nothing else, so std::stoi can neither throw nor overflow; "05"
        // and "5" both name layer 5.
        if (key.empty() || key.size() > 4 || key.find_first_not_of("0123456789") != std::string::npos) return invalid;
        const int layer = std::stoi(key);
        if (layer >= c.layers || !entry.is_object()) return invalid;
        // Needs c.attention to hold one shape per layer already. The current values are the
        // fallbacks, so an entry giving only head_dim keeps that layer's key/value head count.
        GemmaAttentionShape& shape = c.attention[size_t(layer)];
        ConfigReader r(entry);
        shape.headDim = int(r.integer("head_dim", shape.headDim, 2, 4096));
        shape.kvHeads = int(r.integer("num_key_value_heads", shape.kvHeads, 1, 1024));
        if (!r.ok()) return invalid;
    }
    return {};
}

}  // namespace

int GemmaTextConfig::widestQuery() const {
    int widest = 0;
    // Takes the maximum over layers because overrides can make them differ: 8 heads with head
    // sizes 256 and 512 give 2048 and 4096, so 4096.
    for (const GemmaAttentionShape& a : attention) widest = std::max(widest, heads * a.headDim);
    return widest;
}

int GemmaTextConfig::widestKeyValue() const {
    int widest = 0;
    // Computed apart from the query width, since another layer may be the widest here: 4 key/value
    // heads of 256 give 1024, but 1 of 512 gives only 512.
    for (const GemmaAttentionShape& a : attention) widest = std::max(widest, a.kvHeads * a.headDim);
    return widest;
}

Result<GemmaTextConfig> readGemmaTextConfig(const ModelFolder& folder) {
    const json& t = folder.textConfig();
    ConfigReader v(t);
    GemmaTextConfig c;
    c.hidden = int(v.integer("hidden_size", 1, kMaxWidth));
    c.intermediate = int(v.integer("intermediate_size", 1, kMaxWidth * 4));
    c.layers = int(v.integer("num_hidden_layers", 1, kMaxLayers));
    c.vocab = int(v.integer("vocab_size", 1, kMaxVocabulary));
    c.heads = int(v.integer("num_attention_heads", 1, 1024));
    c.kvHeads = int(v.integer("num_key_value_heads", c.heads, 1, 1024));
    c.headDim = int(v.integer("head_dim", std::max(2, c.hidden / c.heads), 2, 4096));
    // The full-attention layers' shape falls back to the sliding layers' values, so a config
    // without these keys gives both kinds the same shape.
    const int globalKvHeads = int(v.integer("num_global_key_value_heads", c.kvHeads, 1, 1024));
    const int globalHeadDim = int(v.integer("global_head_dim", c.headDim, 2, 4096));
    c.window = int(v.integer("sliding_window", 0, 0, kMaxTokens));
    c.perLayerInput = int(v.integer("hidden_size_per_layer_input", 1, kMaxWidth));
    c.maxTokens = int(v.integer("max_position_embeddings", 8192, 16, kMaxTokens));  // room for markers and prompt
    c.eps = float(v.number("rms_norm_eps", 1e-6, 0.0, 1.0));
    c.slidingRope = ropeOf(t, v, "sliding_attention", "rope_local_base_freq", 10000.0);
    c.fullRope = ropeOf(t, v, "full_attention", "rope_theta", 1000000.0);
    const int pattern = int(v.integer("sliding_window_pattern", 6, 1, kMaxLayers));
    // Checked before the layer loops so that the layer count, pattern and sizes they use are
    // values that passed, not stand-by fallbacks.
    if (auto s = v.status(); !s) return s.error();

    // Layer kinds: "layer_types" when given, else five sliding layers to one full one; the last
    // layer always attends to the whole input.
    auto types = t.find("layer_types");
    for (int i = 0; i < c.layers; ++i) {
        // With the default pattern of 6, layers 5, 11, 17 and so on are full; a pattern of 1 makes
        // every layer full.
        bool sliding = (i + 1) % pattern != 0;
        if (types != t.end() && types->is_array()) {
            const bool known = size_t(i) < types->size() && (*types)[size_t(i)].is_string() &&
                               ((*types)[size_t(i)] == "sliding_attention" || (*types)[size_t(i)] == "full_attention");
            if (!known) return Error("Configurazione del modello non valida: layer_types");
            // A layer_types array must name a known kind for every layer, though extra entries are
            // ignored; a value that is not an array leaves the pattern in force.
            sliding = (*types)[size_t(i)] == "sliding_attention";
        }
        // A window of 0 turns sliding off everywhere. With 8 layers and the default pattern,
        // layers 5 and 7 are full, the latter only because it is last.
        c.sliding.push_back(sliding && c.window > 0 && i + 1 < c.layers);
    }
    for (int i = 0; i < c.layers; ++i)
        c.attention.push_back(c.sliding[size_t(i)] ? GemmaAttentionShape{c.kvHeads, c.headDim}
                                                   : GemmaAttentionShape{globalKvHeads, globalHeadDim});
    if (auto s = readPerLayerConfig(t, c); !s) return s.error();
    // Runs after the overrides so they are covered too. Key/value heads may be read as high as
    // 1024, but more than heads always fails here: 8 % 16 leaves 8. A passing shape therefore
    // keeps both query and key/value widths within kMaxWidth.
    for (const GemmaAttentionShape& a : c.attention)
        if (c.heads % a.kvHeads || a.headDim % 2 || int64_t(c.heads) * a.headDim > kMaxWidth)
            return Error("Configurazione del modello non valida: num_key_value_heads");

    const json& top = folder.config();
    // Token ids bypass the reader, so a bad one never fails the load. An absent image id becomes
    // -1, which no accepted single id can equal.
    c.bos = tokenId(top, t, "bos_token_id", 2);
    c.eos = tokenId(top, t, "eos_token_id", 1);
    c.imageToken = tokenId(top, t, "image_token_id", -1);
    c.imageStart = tokenId(top, t, "boi_token_id", -1);
    c.imageEnd = tokenId(top, t, "eoi_token_id", -1);
    return c;
}

Result<GemmaVisionConfig> readGemmaVisionConfig(const ModelFolder& folder) {
    auto it = folder.config().find("vision_config");
    // A missing section, a null and a non-object all count as a model without image support.
    if (it == folder.config().end() || !it->is_object()) return Error("Il modello non ha la parte per le immagini");
    ConfigReader v(*it);
    GemmaVisionConfig c;
    c.hidden = int(v.integer("hidden_size", 1, kMaxWidth));
    c.intermediate = int(v.integer("intermediate_size", 1, kMaxWidth * 4));
    c.layers = int(v.integer("num_hidden_layers", 1, kMaxLayers));
    c.heads = int(v.integer("num_attention_heads", 1, 1024));
    c.kvHeads = int(v.integer("num_key_value_heads", c.heads, 1, 1024));
    // The floor of 4 keeps the computed default from falling below the smallest head that can pass
    // the divisibility check at the end.
    c.headDim = int(v.integer("head_dim", std::max(4, c.hidden / c.heads), 4, 4096));
    c.patch = int(v.integer("patch_size", 16, 1, 256));
    c.pooling = int(v.integer("pooling_kernel_size", 3, 1, 16));
    c.positions = int(v.integer("position_embedding_size", 10240, 1, kMaxTokens));
    // Limited together with pooling below: the product softTokens · pooling · pooling may reach
    // 65536, so with pooling 3 at most 7281 soft tokens pass.
    c.softTokens = int(v.integer("default_output_length", 280, 1, 1 << 14));
    c.eps = float(v.number("rms_norm_eps", 1e-6, 0.0, 1.0));
    c.ropeTheta = v.number("rope_theta", 100.0, 1.0, 1e12);
    c.clippedLinears = v.flag("use_clipped_linears", false);
    if (auto params = it->find("rope_parameters"); params != it->end() && params->is_object()) {
        ConfigReader r(*params);
        // A theta inside rope_parameters overrides the one beside it, which otherwise remains as
        // the fallback.
        c.ropeTheta = r.number("rope_theta", c.ropeTheta, 1.0, 1e12);
        if (!r.ok()) v.refuse("rope_parameters");
    }
    // Returned first so that a bad single value is reported by its own key; the combined checks
    // that follow can only name vision_config.
    if (auto s = v.status(); !s) return s.error();
    // 2-D rotary splits each head in an x half and a y half, each made of rotating pairs.
    // The patch budget bounds the picture the tower sees (2520 patches at the real size).
    if (c.heads % c.kvHeads || c.headDim % 4 || int64_t(c.heads) * c.headDim > kMaxWidth ||
        int64_t(c.softTokens) * c.pooling * c.pooling > kMaxPatches)
        return Error("Configurazione del modello non valida: vision_config");
    return c;
}

}  // namespace qx::runtime
