// The settings of the multimodal Gemma embedding model (text encoder with per-layer inputs,
// optional vision tower), read once from config.json and checked before any weight is touched.
//
//   auto text = readGemmaTextConfig(folder);      // "text_config", else the top level
//   auto vision = readGemmaVisionConfig(folder);  // "vision_config"; an Error when absent
//
// Every value goes through ConfigReader and is bounded, so that a hostile config cannot make
// the loader allocate without end; a missing size is "Configurazione del modello incompleta: …",
// an impossible one "Configurazione del modello non valida: …".
// Pure functions over an immutable folder: thread-safe.
#pragma once

#include "QXAI/Runtime/Weights/ModelFolder.h"

#include <vector>

namespace qx::runtime {

// Rotary positions of one attention kind. Pairs are (j, j + headDim/2); only the first
// `partial · headDim/2` pairs turn ("proportional" layers keep the rest of the head fixed), at
// angle position · theta^(−2j/headDim).
struct GemmaRope {
    double theta = 10000.0;
    double partial = 1.0;
};

// The attention geometry of one layer.
struct GemmaAttentionShape {
    int kvHeads = 0, headDim = 0;
};

struct GemmaTextConfig {
    int hidden = 0, intermediate = 0, layers = 0, vocab = 0;
    int heads = 0;
    int kvHeads = 0, headDim = 0;  // the defaults ("num_key_value_heads", "head_dim")
    // Per layer: "per_layer_config" entries (keyed "05" or "5") over the defaults; full layers
    // without an entry take "global_head_dim" / "num_global_key_value_heads" when given.
    std::vector<GemmaAttentionShape> attention;
    int window = 0;                            // sliding layers see keys with |i − j| ≤ window
    int perLayerInput = 0;                     // width of each layer's extra input
    int maxTokens = 0;
    float eps = 1e-6f;
    std::vector<bool> sliding;  // per layer
    GemmaRope slidingRope, fullRope;
    int32_t bos = 2, eos = 1, imageToken = -1, imageStart = -1, imageEnd = -1;

    // The widest query row and key/value row of any layer (scratch sizes).
    int widestQuery() const;
    int widestKeyValue() const;
};

struct GemmaVisionConfig {
    int hidden = 0, intermediate = 0, layers = 0, heads = 0, kvHeads = 0, headDim = 0;
    int patch = 16, pooling = 3, positions = 0, softTokens = 280;
    float eps = 1e-6f;
    double ropeTheta = 100.0;
    // Whether the tower's linear maps clamp their inputs and outputs to bounds stored beside
    // their weights; without it no bound is read.
    bool clippedLinears = false;
};

Result<GemmaTextConfig> readGemmaTextConfig(const ModelFolder& folder);
Result<GemmaVisionConfig> readGemmaVisionConfig(const ModelFolder& folder);

}  // namespace qx::runtime
