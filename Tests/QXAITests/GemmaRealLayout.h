// The full-size multimodal Gemma embedding repository (4-bit text encoder, bf16 vision tower,
// audio parts that the runtime leaves alone): its config.json and every tensor's name, dtype and
// shape. Tests write it over a sparse data region to check the loader's mapping; benchmarks fill
// it with random weights.
//
//   auto layout = qxtest::gemmaRealLayout();
//   qxtest::writeModelLayout(folder, layout, fillOrNull);
#pragma once

#include "ModelLayout.h"

#include <string>
#include <vector>

namespace qxtest {

inline ModelLayout gemmaRealLayout() {
    using qx::runtime::DType;
    ModelLayout out;
    const int hidden = 512, layers = 24, heads = 4, headDim = 256, kvHeads = 2, globalHeadDim = 512, globalKv = 1;
    const int intermediate = 2048, perLayer = 512, vocab = 262144, embeddingDim = 768;
    std::vector<std::string> types;
    for (int i = 0; i < layers; ++i) types.push_back((i + 1) % 6 == 0 ? "full_attention" : "sliding_attention");
    out.config = {
        {"architectures", {"EmbeddingGemma2Model"}},
        {"model_type", "embedding_gemma2"},
        {"image_token_id", 258880},
        {"boi_token_id", 255999},
        {"eoi_token_id", 258882},
        {"audio_token_id", 258881},
        {"boa_token_id", 256000},
        {"eoa_token_index", 258883},
        {"video_token_id", 258884},
        {"quantization", {{"group_size", 64}, {"bits", 4}, {"mode", "affine"}}},
        {"quantization_config", {{"group_size", 64}, {"bits", 4}, {"mode", "affine"}}},
        {"text_config",
         {{"model_type", "embedding_gemma2_text"},
          {"vocab_size", vocab},
          {"hidden_size", hidden},
          {"intermediate_size", intermediate},
          {"num_hidden_layers", layers},
          {"num_attention_heads", heads},
          {"num_key_value_heads", kvHeads},
          {"head_dim", headDim},
          {"global_head_dim", globalHeadDim},
          {"num_global_key_value_heads", globalKv},
          {"layer_types", types},
          {"sliding_window", 512},
          {"hidden_activation", "gelu_pytorch_tanh"},
          {"rms_norm_eps", 1e-6},
          {"max_position_embeddings", 8192},
          {"hidden_size_per_layer_input", perLayer},
          {"embedding_dim", embeddingDim},
          {"use_bidirectional_attention", "all"},
          {"pad_token_id", 0},
          {"eos_token_id", 1},
          {"bos_token_id", 2},
          {"rope_parameters",
           {{"sliding_attention", {{"rope_type", "default"}, {"rope_theta", 10000.0}}},
            {"full_attention",
             {{"rope_type", "proportional"}, {"partial_rotary_factor", 0.25}, {"rope_theta", 1000000.0}}}}}}},
        {"vision_config",
         {{"model_type", "gemma4_vision"},
          {"hidden_size", 768},
          {"intermediate_size", 3072},
          {"num_hidden_layers", 16},
          {"num_attention_heads", 12},
          {"num_key_value_heads", 12},
          {"head_dim", 64},
          {"hidden_activation", "gelu_pytorch_tanh"},
          {"rms_norm_eps", 1e-6},
          {"patch_size", 16},
          {"position_embedding_size", 10240},
          {"pooling_kernel_size", 3},
          {"default_output_length", 280},
          {"standardize", false},
          {"rope_parameters", {{"rope_type", "default"}, {"rope_theta", 100.0}}}}},
        {"audio_config", {{"model_type", "gemma4_audio"}, {"hidden_size", 1024}, {"num_hidden_layers", 12}}},
    };
    auto quantized = [&](const std::string& p, int64_t rows, int64_t cols) { addQuantized(out, p, rows, cols); };
    auto bf16 = [&](const std::string& name, std::vector<int64_t> shape) {
        out.tensors.push_back({name, DType::bf16, std::move(shape)});
    };

    const std::string t = "language_model.model.";
    quantized(t + "embed_tokens", vocab, hidden);
    quantized(t + "per_layer_model_projection", int64_t(layers) * perLayer, hidden);
    bf16(t + "per_layer_projection_norm.weight", {perLayer});
    bf16(t + "norm.weight", {hidden});
    quantized("embedding_projection", embeddingDim, hidden);
    for (int i = 0; i < layers; ++i) {
        const std::string l = t + "layers." + std::to_string(i) + ".";
        const bool full = (i + 1) % 6 == 0;
        const int d = full ? globalHeadDim : headDim, kv = full ? globalKv : kvHeads;
        quantized(l + "self_attn.q_proj", heads * d, hidden);
        quantized(l + "self_attn.k_proj", kv * d, hidden);
        quantized(l + "self_attn.v_proj", kv * d, hidden);
        quantized(l + "self_attn.o_proj", hidden, heads * d);
        bf16(l + "self_attn.q_norm.weight", {d});
        bf16(l + "self_attn.k_norm.weight", {d});
        quantized(l + "mlp.gate_proj", intermediate, hidden);
        quantized(l + "mlp.up_proj", intermediate, hidden);
        quantized(l + "mlp.down_proj", hidden, intermediate);
        quantized(l + "per_layer_input_gate", perLayer, hidden);
        quantized(l + "per_layer_projection", hidden, perLayer);
        for (const char* norm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                                 "post_feedforward_layernorm", "post_per_layer_input_norm"})
            bf16(l + norm + ".weight", {hidden});
        bf16(l + "layer_scalar", {1});
    }

    const std::string v = "vision_tower.";
    const int vh = 768, vi = 3072;
    bf16(v + "patch_embedder.input_proj.weight", {vh, 3 * 16 * 16});
    bf16(v + "patch_embedder.position_embedding_table", {2, 10240, vh});
    for (int i = 0; i < 16; ++i) {
        const std::string l = v + "encoder.layers." + std::to_string(i) + ".";
        const struct {
            const char* name;
            int64_t out, in;
        } maps[] = {{"self_attn.q_proj", vh, vh}, {"self_attn.k_proj", vh, vh}, {"self_attn.v_proj", vh, vh},
                    {"self_attn.o_proj", vh, vh}, {"mlp.gate_proj", vi, vh},    {"mlp.up_proj", vi, vh},
                    {"mlp.down_proj", vh, vi}};
        for (const auto& m : maps) {
            bf16(l + m.name + ".linear.weight", {m.out, m.in});
            for (const char* bound : {".input_min", ".input_max", ".output_min", ".output_max"})
                bf16(l + m.name + bound, {});
        }
        bf16(l + "self_attn.q_norm.weight", {64});
        bf16(l + "self_attn.k_norm.weight", {64});
        for (const char* norm :
             {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm", "post_feedforward_layernorm"})
            bf16(l + norm + ".weight", {vh});
    }
    bf16("embed_vision.embedding_projection.weight", {hidden, vh});

    // The audio parts: present in the repository, never loaded.
    bf16("audio_tower.subsample_conv_projection.layer0.conv.weight", {128, 1, 3, 3});
    quantized("embed_audio.embedding_projection", hidden, 1536);
    return out;
}

}  // namespace qxtest
