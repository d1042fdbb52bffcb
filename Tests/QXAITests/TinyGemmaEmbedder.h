// A tiny multimodal Gemma embedding model written the way the hub ships the real one: config.json
// with "text_config" (the full layers' head sizes in "per_layer_config") and "vision_config", a
// 4-bit text encoder under the shipped names (per-layer inputs under "ple." and "ple_block.",
// layer scalars, sliding and full layers of different head sizes), a bf16 vision tower and the
// byte-level test tokenizer. Sizes are small enough for numpy, and the sliding window is shorter than the test
// sentences.
//
//   qxtest::TinyGemmaEmbedder options;
//   qxtest::writeTinyGemmaEmbedder(folder, options);
#pragma once

#include "TinyModels.h"

#include <cstdio>

namespace qxtest {

// Builds a random-weight embedding model folder from one set of options. tinyGemmaConfig turns the
// sizes into config JSON; writeTinyGemmaEmbedder saves that, feeds the text and vision tensors to
// one tiny::Writer and ends with the tokenizer files. Both functions find the full-attention
// layers with their own (i + 1) % 3 test, so the two must change together or the config's head
// sizes and the tensor shapes disagree. The weights come from one random stream, so the order of
// the draws is part of what a seed means.
struct TinyGemmaEmbedder {
    int hidden = 128, intermediate = 128, heads = 2, kvHeads = 1, headDim = 32;  // 128 columns: the few-token kernel
    int globalKvHeads = 1, globalHeadDim = 64;
    int layers = 3;  // sliding, sliding, full
    int window = 3;
    int perLayerInput = 32;  // per_layer_projection stays float: 32 columns make no 64-group
    int projection = 320;
    int quantizedBits = 4;
    // Vision: 4-pixel patches pooled 2 × 2, at most 9 soft tokens.
    int visionHidden = 64, visionIntermediate = 320,  // 320: panels two blocks deep
        visionLayers = 2, visionHeads = 2, visionHeadDim = 32;
    int patch = 4, pooling = 2, positions = 32, softTokens = 9;
    bool clippedLinear = true;  // "use_clipped_linears", and one vision map carries clamping bounds
    uint32_t seed = 23;

    // Token ids: the byte-level tokenizer's, then the picture markers beyond it.
    static constexpr int bos = tiny::kImStart, eos = tiny::kImEnd;
    // kVocab is 259, so the markers take ids 259 to 261 and the embedding has 262 rows. The
    // tokenizer files written below have no entry for them, so callers put these ids into the
    // token sequence themselves.
    static constexpr int imageStart = tiny::kVocab, imageToken = tiny::kVocab + 1, imageEnd = tiny::kVocab + 2;
    static constexpr int vocab = tiny::kVocab + 3;
};

// Builds the JSON without touching the disk. Sizes are not checked against each other, and with
// fewer than three layers there is no full layer and per_layer_config is an empty object.
inline nlohmann::json tinyGemmaConfig(const TinyGemmaEmbedder& o) {
    std::vector<std::string> types;
    nlohmann::json perLayer = nlohmann::json::object();
    for (int i = 0; i < o.layers; ++i) {
        // With the default three layers only i = 2 passes, since (2 + 1) % 3 is 0; layers 0 and 1
        // slide.
        const bool full = (i + 1) % 3 == 0;
        types.push_back(full ? "full_attention" : "sliding_attention");
        char key[16];
        // Keys are two-digit layer numbers, "02" for the third layer. Sliding layers get no entry,
        // as their head sizes are the ones passed to blockSizesJson.
        std::snprintf(key, sizeof key, "%02d", i);
        if (full) perLayer[key] = {{"head_dim", o.globalHeadDim}, {"num_key_value_heads", o.globalKvHeads}};
    }
    nlohmann::json text = blockSizesJson(o.hidden, o.intermediate, o.layers, o.heads, o.kvHeads, o.headDim);
    // update() adds to the block sizes and replaces a key that is already there.
    text.update({{"model_type", "embedding_gemma2_text"},
                 {"per_layer_config", perLayer},
                 {"sliding_window", o.window},
                 {"layer_types", types},
                 {"hidden_size_per_layer_input", o.perLayerInput},
                 {"vocab_size", TinyGemmaEmbedder::vocab},
                 {"rms_norm_eps", 1e-6},
                 {"max_position_embeddings", 2048},
                 {"hidden_activation", "gelu_pytorch_tanh"},
                 {"bos_token_id", TinyGemmaEmbedder::bos},
                 {"eos_token_id", TinyGemmaEmbedder::eos},
                 {"pad_token_id", 0},
                 {"rope_parameters",
                  {{"sliding_attention", {{"rope_type", "default"}, {"rope_theta", 10000.0}}},
                   {"full_attention", {{"rope_type", "default"}, {"rope_theta", 1000000.0}}}}}});
    nlohmann::json vision = blockSizesJson(o.visionHidden, o.visionIntermediate, o.visionLayers, o.visionHeads,
                                           o.visionHeads, o.visionHeadDim);
    vision.update({{"model_type", "gemma4_vision"},
                   {"patch_size", o.patch},
                   {"pooling_kernel_size", o.pooling},
                   {"position_embedding_size", o.positions},
                   {"default_output_length", o.softTokens},
                   {"rms_norm_eps", 1e-6},
                   {"use_clipped_linears", o.clippedLinear},
                   {"rope_parameters", {{"rope_theta", 100.0}, {"rope_type", "axial"}}}});
    nlohmann::json config = {{"architectures", {"EmbeddingGemma2Model"}},
                             {"model_type", "embedding_gemma2"},
                             {"text_config", text},
                             {"vision_config", vision},
                             {"image_token_id", TinyGemmaEmbedder::imageToken},
                             {"boi_token_id", TinyGemmaEmbedder::imageStart},
                             {"eoi_token_id", TinyGemmaEmbedder::imageEnd}};
    // Left out for 0 bits, where the Writer stores the matrices as plain f32.
    if (o.quantizedBits > 0)
        config["quantization"] = {{"group_size", 64}, {"bits", o.quantizedBits}, {"mode", "affine"}};
    return config;
}

inline void writeTinyGemmaEmbedder(const std::filesystem::path& folder, const TinyGemmaEmbedder& o) {
    using namespace tiny;
    writeText(folder / "config.json", tinyGemmaConfig(o).dump(2));
    // The twin width 0 means a float model keeps the raw random values, so it differs from the
    // 4-bit model of the same seed by the quantisation error.
    Writer w(o.seed, o.quantizedBits, 0);
    const std::string t = "language_model.";
    const int H = o.hidden, P = o.perLayerInput;
    const float s = 1.0f / std::sqrt(float(H));
    w.matrix(t + "embed_tokens", TinyGemmaEmbedder::vocab, H, 0.2f);
    // One matrix serves all layers at once: 3 layers of 32 inputs give 96 rows. Its 128 columns
    // split into groups of 64, so it is quantised.
    w.matrix(t + "ple.per_layer_model_projection", o.layers * P, H, 2.0f * s);
    w.randomVector(t + "ple.per_layer_projection_norm.weight", P, 1.0f, 0.2f);
    w.randomVector(t + "norm.weight", H, 1.0f, 0.2f);
    w.matrix(t + "embedding_projection", o.projection, H, 2.0f * s);
    for (int i = 0; i < o.layers; ++i) {
        const std::string l = t + "layers." + std::to_string(i) + ".";
        const bool full = (i + 1) % 3 == 0;
        // By default a sliding layer has 2 * 32 = 64 query rows and 32 key rows, a full one 2 * 64
        // = 128 and 64. Both query widths are multiples of 64, so o_proj, which has that many
        // columns, is quantised in either kind of layer.
        const int D = full ? o.globalHeadDim : o.headDim, kv = full ? o.globalKvHeads : o.kvHeads;
        writeProjections(w, l, H, o.intermediate, o.heads, kv, D);
        w.matrix(l + "ple_block.per_layer_input_gate", P, H, 2.0f * s);
        w.matrix(l + "ple_block.per_layer_projection", H, P, 2.0f / std::sqrt(float(P)));
        for (const char* norm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                                 "post_feedforward_layernorm", "ple_block.post_per_layer_input_norm"})
            w.randomVector(l + norm + ".weight", H, 1.0f, 0.2f);
        w.randomVector(l + "self_attn.q_norm.weight", D, 1.0f, 0.2f);
        w.randomVector(l + "self_attn.k_norm.weight", D, 1.0f, 0.2f);
        // A single factor per layer, drawn between 0.5 and 1.5.
        w.randomVector(l + "layer_scalar", 1, 1.0f, 0.5f);
    }
    // Vision tower, bf16 as the hub ships it.
    const std::string v = "vision_tower.";
    // A patch is 3 channels of 4 by 4 pixels, 48 values, which become the columns of the input
    // projection.
    const int VH = o.visionHidden, VW = o.visionHeads * o.visionHeadDim, patchValues = 3 * o.patch * o.patch;
    const float vs = 2.0f / std::sqrt(float(VH));
    w.randomBf16(v + "patch_embedder.input_proj.weight", {VH, patchValues}, 0.0f, 2.0f / std::sqrt(float(patchValues)));
    w.randomBf16(v + "patch_embedder.position_embedding_table", {2, o.positions, VH}, 0.0f, 0.5f);
    for (int i = 0; i < o.visionLayers; ++i) {
        const std::string l = v + "encoder.layers." + std::to_string(i) + ".";
        // Output and input widths per map; o_proj and down_proj lead back to VH, so their pairs
        // are reversed. randomBf16 never quantises, so the tower is bf16 whatever quantizedBits
        // says.
        const struct {
            const char* name;
            int out, in;
        } maps[] = {{"self_attn.q_proj", VW, VH},
                    {"self_attn.k_proj", VW, VH},
                    {"self_attn.v_proj", VW, VH},
                    {"self_attn.o_proj", VH, VW},
                    {"mlp.gate_proj", o.visionIntermediate, VH},
                    {"mlp.up_proj", o.visionIntermediate, VH},
                    {"mlp.down_proj", VH, o.visionIntermediate}};
        for (const auto& m : maps)
            w.randomBf16(l + m.name + ".linear.weight", {m.out, m.in}, 0.0f, 2.0f / std::sqrt(float(m.in)));
        for (const char* norm :
             {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm", "post_feedforward_layernorm"})
            w.randomVector(l + norm + ".weight", VH, 1.0f, 0.2f);
        w.randomVector(l + "self_attn.q_norm.weight", o.visionHeadDim, 1.0f, 0.2f);
        w.randomVector(l + "self_attn.k_norm.weight", o.visionHeadDim, 1.0f, 0.2f);
        // Only down_proj of layer 0 gets bounds, so the flag in the config is true while the other
        // maps have none to read. The output bounds differ in size, -0.2 and 0.25, so mixing them
        // up changes the result.
        if (o.clippedLinear && i == 0) {
            w.vector(l + "mlp.down_proj.input_min", {-0.3f});
            w.vector(l + "mlp.down_proj.input_max", {0.3f});
            w.vector(l + "mlp.down_proj.output_min", {-0.2f});
            w.vector(l + "mlp.down_proj.output_max", {0.25f});
        }
    }
    // Takes the vision width of 64 to the text width of 128, so picture tokens fit among the text
    // embeddings.
    w.randomBf16("embed_vision.embedding_projection.weight", {H, VH}, 0.0f, vs);
    // Writes what has been collected so far, so it has to follow the last tensor.
    w.write(folder / "model.safetensors");
    // "<|im_end|>" has the id kImEnd, the same one the config gives as eos_token_id.
    writeTokenizer(folder, "<|im_end|>", false);
    (void)vs;
}

}  // namespace qxtest
