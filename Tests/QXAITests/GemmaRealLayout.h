// The hub's 4-bit multimodal Gemma embedding repository as shipped: the released config.json
// values and every tensor's name, dtype and shape from the repository's published tensor list
// (4-bit text encoder, bf16 vision tower, audio parts the runtime never reads). Written from
// those lists, not from what the loader asks for, so that a loader reading other names fails
// against it. Tests write it over a sparse data region; benchmarks fill it with random weights.
//
//   auto layout = qxtest::gemmaRealLayout();
//   qxtest::writeModelLayout(folder, layout, fillOrNull);
#pragma once

#include "ModelLayout.h"

#include <string>
#include <vector>

namespace qxtest {

// The released config.json: no global head width or global key/value head count; the wide
// full-attention layers are told only by "per_layer_config", keyed by two-digit layer indices.
inline nlohmann::json realGemmaEmbedderConfig() {
    std::vector<std::string> types;
    for (int i = 0; i < 24; ++i) types.push_back(i % 6 == 5 ? "full_attention" : "sliding_attention");
    nlohmann::json perLayer = nlohmann::json::object();
    for (const char* layer : {"05", "11", "17", "23"}) perLayer[layer] = {{"head_dim", 512}, {"num_key_value_heads", 1}};
    const nlohmann::json quantization = {{"group_size", 64}, {"bits", 4}, {"mode", "affine"}};
    return {
        {"model_type", "embedding_gemma2"},
        {"image_token_id", 258880},
        {"boi_token_id", 255999},
        {"eoi_token_id", 258882},
        {"audio_token_id", 258881},
        {"boa_token_id", 256000},
        {"eoa_token_id", 258883},
        {"video_token_id", 258884},
        {"vision_soft_tokens_per_image", 280},
        {"quantization", quantization},
        {"quantization_config", quantization},
        {"text_config",
         {{"vocab_size", 262144},
          {"hidden_size", 512},
          {"intermediate_size", 2048},
          {"num_hidden_layers", 24},
          {"num_attention_heads", 4},
          {"num_key_value_heads", 2},
          {"head_dim", 256},
          {"per_layer_config", perLayer},
          {"layer_types", types},
          {"sliding_window", 512},
          {"hidden_activation", "gelu_pytorch_tanh"},
          {"rms_norm_eps", 1e-6},
          {"max_position_embeddings", 262144},
          {"hidden_size_per_layer_input", 512},
          {"embedding_dim", 768},
          {"pad_token_id", 0},
          {"eos_token_id", 1},
          {"bos_token_id", 2},
          {"rope_parameters",
           {{"full_attention", {{"rope_theta", 1000000.0}, {"rope_type", "default"}}},
            {"sliding_attention", {{"rope_theta", 10000.0}, {"rope_type", "default"}}}}}}},
        {"vision_config",
         {{"model_type", "gemma4_vision"},
          {"hidden_size", 768},
          {"intermediate_size", 3072},
          {"num_hidden_layers", 16},
          {"num_attention_heads", 12},
          {"head_dim", 64},
          {"rms_norm_eps", 1e-6},
          {"patch_size", 16},
          {"pooling_kernel_size", 3},
          {"position_embedding_size", 10240},
          {"default_output_length", 280},
          {"use_clipped_linears", false},
          {"standardize", false},
          {"rope_parameters", {{"rope_theta", 100.0}, {"rope_type", "axial"}}}}},
        {"audio_config", {{"model_type", "gemma4_audio"}}},
    };
}

inline ModelLayout gemmaRealLayout() {
    using qx::runtime::DType;
    ModelLayout out{realGemmaEmbedderConfig(), {}};
    auto quantized = [&](const std::string& prefix, int64_t rows, int64_t cols) {
        addQuantized(out, prefix, rows, cols);
    };
    auto bf16 = [&](const std::string& name, std::vector<int64_t> shape) {
        out.tensors.push_back({name, DType::bf16, std::move(shape)});
    };

    const std::string t = "language_model.";
    quantized(t + "embed_tokens", 262144, 512);
    quantized(t + "ple.per_layer_model_projection", 12288, 512);  // 24 layers × 512
    bf16(t + "ple.per_layer_projection_norm.weight", {512});
    bf16(t + "norm.weight", {512});
    quantized(t + "embedding_projection", 768, 512);
    for (int i = 0; i < 24; ++i) {
        const std::string l = t + "layers." + std::to_string(i) + ".";
        const bool full = i == 5 || i == 11 || i == 17 || i == 23;
        const int64_t w = full ? 512 : 256, kv = full ? 1 : 2;
        quantized(l + "self_attn.q_proj", 4 * w, 512);
        quantized(l + "self_attn.k_proj", kv * w, 512);
        quantized(l + "self_attn.v_proj", kv * w, 512);
        quantized(l + "self_attn.o_proj", 512, 4 * w);
        bf16(l + "self_attn.q_norm.weight", {w});
        bf16(l + "self_attn.k_norm.weight", {w});
        quantized(l + "mlp.gate_proj", 2048, 512);
        quantized(l + "mlp.up_proj", 2048, 512);
        quantized(l + "mlp.down_proj", 512, 2048);
        quantized(l + "ple_block.per_layer_input_gate", 512, 512);
        quantized(l + "ple_block.per_layer_projection", 512, 512);
        bf16(l + "ple_block.post_per_layer_input_norm.weight", {512});
        for (const char* norm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                                 "post_feedforward_layernorm"})
            bf16(l + norm + ".weight", {512});
        bf16(l + "layer_scalar", {1});
    }

    const std::string v = "vision_tower.";
    bf16(v + "patch_embedder.input_proj.weight", {768, 768});
    bf16(v + "patch_embedder.position_embedding_table", {2, 10240, 768});
    for (int i = 0; i < 16; ++i) {
        const std::string l = v + "encoder.layers." + std::to_string(i) + ".";
        for (const char* map : {"q_proj", "k_proj", "v_proj", "o_proj"})
            bf16(l + "self_attn." + map + ".linear.weight", {768, 768});
        bf16(l + "mlp.gate_proj.linear.weight", {3072, 768});
        bf16(l + "mlp.up_proj.linear.weight", {3072, 768});
        bf16(l + "mlp.down_proj.linear.weight", {768, 3072});
        bf16(l + "self_attn.q_norm.weight", {64});
        bf16(l + "self_attn.k_norm.weight", {64});
        for (const char* norm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                                 "post_feedforward_layernorm"})
            bf16(l + norm + ".weight", {768});
    }
    bf16("embed_vision.embedding_projection.weight", {512, 768});

    // Audio: shipped, never read (a few of its tensors stand for all of them).
    bf16("audio_tower.subsample_conv_projection.layer0.conv.weight", {128, 1, 3, 3});
    bf16("audio_tower.layers.0.self_attn.q_proj.linear.weight", {1024, 1024});
    quantized("embed_audio.embedding_projection", 512, 1536);
    return out;
}

}  // namespace qxtest
