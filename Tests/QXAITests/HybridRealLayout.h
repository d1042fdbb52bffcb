// The configuration of the hub's Qwen3.5-4B 4-bit model, as its config.json holds it: what the
// full-size layout test and the benchmark of the real sizes load.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qxtest {

inline nlohmann::json realHybridConfig() {
    const nlohmann::json rope = {{"rope_type", "default"},
                                 {"rope_theta", 10000000},
                                 {"partial_rotary_factor", 0.25},
                                 {"mrope_interleaved", true},
                                 {"mrope_section", {11, 11, 10}}};
    std::vector<std::string> types;
    for (int i = 0; i < 32; ++i) types.push_back(i % 4 == 3 ? "full_attention" : "linear_attention");
    const nlohmann::json quantization = {{"group_size", 64}, {"bits", 4}, {"mode", "affine"}};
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

}  // namespace qxtest
