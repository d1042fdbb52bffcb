// The hub's Qwen3.5-4B 4-bit repository: its config.json as published and every tensor's name,
// dtype and shape, written from the published config values and the converter's tensor list
// (not from what the loader asks for). The full-size layout test writes it over a sparse data
// region and checks that the loaders read every tensor; the benchmark of the real sizes fills it
// with random weights.
//
//   qxtest::writeModelLayout(folder, qxtest::hybridRealLayout(), fillOrNull);
#pragma once

#include "ModelLayout.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qxtest {

// The layout below repeats these sizes as literals and does not read them from here, so a size
// changed in one place has to be changed in the other.
inline nlohmann::json realHybridConfig() {
    // A quarter of each 256-wide head is rotated: 64 values, or 32 pairs, which the three sections
    // share as 11 + 11 + 10.
    const nlohmann::json rope = {{"rope_type", "default"},
                                 {"rope_theta", 10000000},
                                 {"partial_rotary_factor", 0.25},
                                 {"mrope_interleaved", true},
                                 {"mrope_section", {11, 11, 10}}};
    std::vector<std::string> types;
    // Layers 3, 7, up to 31 use full attention: 8 of 32, the other 24 being linear. The tensor
    // list repeats this test and must agree with it.
    for (int i = 0; i < 32; ++i) types.push_back(i % 4 == 3 ? "full_attention" : "linear_attention");
    const nlohmann::json quantization = {{"group_size", 64}, {"bits", 4}, {"mode", "affine"}};
    // The JSON library turns a brace list into an object when every element is a pair starting
    // with a string, otherwise into an array. The empty list of deepstack indexes is therefore
    // spelled out as array().
    return {{"architectures", {"Qwen3_5ForConditionalGeneration"}},
            {"model_type", "qwen3_5"},
            {"image_token_id", 248056},
            {"video_token_id", 248057},
            {"vision_start_token_id", 248053},
            {"vision_end_token_id", 248054},
            {"eos_token_id", 248046},
            {"pad_token_id", 248055},
            {"tie_word_embeddings", true},
            {"quantization", quantization},
            {"quantization_config", quantization},
            {"text_config",
             {{"model_type", "qwen3_5_text"}, {"hidden_size", 2560},          {"intermediate_size", 9216},
              {"num_hidden_layers", 32},      {"layer_types", types},         {"full_attention_interval", 4},
              {"num_attention_heads", 16},    {"num_key_value_heads", 4},     {"head_dim", 256},
              {"attn_output_gate", true},     {"attention_bias", false},      {"linear_num_key_heads", 16},
              {"linear_num_value_heads", 32}, {"linear_key_head_dim", 128},   {"linear_value_head_dim", 128},
              {"linear_conv_kernel_dim", 4},  {"mamba_ssm_dtype", "float32"}, {"hidden_act", "silu"},
              {"rms_norm_eps", 1e-6},         {"rope_parameters", rope},      {"max_position_embeddings", 262144},
              {"vocab_size", 248320},         {"eos_token_id", 248044},       {"mtp_num_hidden_layers", 1},
              {"tie_word_embeddings", true}}},
            {"vision_config",
             {{"model_type", "qwen3_5"},
              {"depth", 24},
              {"hidden_size", 1024},
              {"intermediate_size", 4096},
              {"num_heads", 16},
              {"hidden_act", "gelu_pytorch_tanh"},
              {"in_channels", 3},
              {"patch_size", 16},
              {"temporal_patch_size", 2},
              {"spatial_merge_size", 2},
              {"num_position_embeddings", 2304},
              {"out_hidden_size", 2560},
              {"deepstack_visual_indexes", nlohmann::json::array()}}}};
}

inline ModelLayout hybridRealLayout() {
    using qx::runtime::DType;
    ModelLayout out{realHybridConfig(), {}};
    auto add = [&](const std::string& name, DType type, std::vector<int64_t> shape) {
        out.tensors.push_back({name, type, std::move(shape)});
    };
    // Takes the logical size of the map, output width by input width, not the packed shape stored
    // on disk.
    auto quantized = [&](const std::string& prefix, int64_t rows, int64_t cols) {
        addQuantized(out, prefix, rows, cols);
    };
    const std::string p = "language_model.model.";
    // The embeddings are tied, so this table is also the output head and no separate head tensor
    // is listed.
    quantized(p + "embed_tokens", 248320, 2560);
    add(p + "norm.weight", DType::bf16, {2560});
    for (int i = 0; i < 32; ++i) {
        const std::string l = p + "layers." + std::to_string(i) + ".";
        add(l + "input_layernorm.weight", DType::bf16, {2560});
        add(l + "post_attention_layernorm.weight", DType::bf16, {2560});
        quantized(l + "mlp.gate_proj", 9216, 2560);
        quantized(l + "mlp.up_proj", 9216, 2560);
        quantized(l + "mlp.down_proj", 2560, 9216);
        if (i % 4 == 3) {
            // 16 heads × 256 make 4096, doubled because the output gate comes from the same
            // projection; o_proj therefore takes only 4096 in. Keys and values have 4 heads × 256
            // = 1024.
            quantized(l + "self_attn.q_proj", 8192, 2560);
            quantized(l + "self_attn.k_proj", 1024, 2560);
            quantized(l + "self_attn.v_proj", 1024, 2560);
            quantized(l + "self_attn.o_proj", 2560, 4096);
            // Query and key norms work on one head at a time, hence 256 and not the full
            // projection width.
            add(l + "self_attn.q_norm.weight", DType::bf16, {256});
            add(l + "self_attn.k_norm.weight", DType::bf16, {256});
        } else {
            // Queries and keys take 16 × 128 = 2048 each and values 32 × 128 = 4096, together
            // 8192. The gate in_proj_z matches the value width, while in_proj_b and in_proj_a give
            // one number per value head.
            quantized(l + "linear_attn.in_proj_qkv", 8192, 2560);
            quantized(l + "linear_attn.in_proj_z", 4096, 2560);
            quantized(l + "linear_attn.in_proj_b", 32, 2560);
            quantized(l + "linear_attn.in_proj_a", 32, 2560);
            quantized(l + "linear_attn.out_proj", 2560, 4096);
            // One filter of length 4 for each of the 8192 joined query, key and value channels;
            // the trailing 1 is the single input channel of a depthwise convolution.
            add(l + "linear_attn.conv1d.weight", DType::bf16, {8192, 4, 1});
            // Stored as f32, unlike the bf16 tensors around it, so the loader has to accept both
            // types within one layer.
            add(l + "linear_attn.A_log", DType::f32, {32});
            add(l + "linear_attn.dt_bias", DType::bf16, {32});
            add(l + "linear_attn.norm.weight", DType::bf16, {128});
        }
    }
    // The vision tower: bf16 maps with biases, layer norms with weight and bias.
    auto dense = [&](const std::string& prefix, std::vector<int64_t> shape) {
        // Read before the shape is moved away in the next call. The bias has one entry per output,
        // the first dimension, even for the five-dimensional patch kernel.
        const int64_t rows = shape[0];
        add(prefix + ".weight", DType::bf16, std::move(shape));
        add(prefix + ".bias", DType::bf16, {rows});
    };
    const std::string v = "vision_tower.";
    // The kernel is laid out with channels last: 1024 outputs, 2 frames, 16 × 16 pixels, 3
    // colours.
    dense(v + "patch_embed.proj", {1024, 2, 16, 16, 3});
    // 2304 is 48 × 48, a square table of positions. It has no bias, so it does not go through
    // dense.
    add(v + "pos_embed.weight", DType::bf16, {2304, 1024});
    for (int i = 0; i < 24; ++i) {
        const std::string b = v + "blocks." + std::to_string(i) + ".";
        for (const char* norm : {"norm1", "norm2"}) dense(b + norm, {1024});
        // Query, key and value share one map: 3 × 1024 = 3072 rows.
        dense(b + "attn.qkv", {3072, 1024});
        dense(b + "attn.proj", {1024, 1024});
        dense(b + "mlp.linear_fc1", {4096, 1024});
        dense(b + "mlp.linear_fc2", {1024, 4096});
    }
    dense(v + "merger.norm", {1024});
    // The norm sees single patches of 1024; this map takes 2 × 2 of them joined, 4096 values. The
    // last map ends at 2560, the text model's hidden size, so its rows can take the place of token
    // embeddings.
    dense(v + "merger.linear_fc1", {4096, 4096});
    dense(v + "merger.linear_fc2", {2560, 4096});
    return out;
}

}  // namespace qxtest
