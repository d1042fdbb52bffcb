// A tiny random-weight vision-language model in the Qwen3.5 layout, written the way the hub
// ships the real one: config.json with "text_config" and "vision_config",
// preprocessor_config.json, one model.safetensors with the converter's tensor names (4-bit
// text projections and tied embedding, bf16 norms, convolution and vision tower, f32 A_log),
// tokenizer files and a Qwen-style chat template.
//
//   qxtest::TinyHybrid options;
//   options.layerTypes = {"linear_attention", "full_attention"};
//   qxtest::writeTinyHybrid(folder, options);
//
// The tokenizer is the tiny byte-level one plus <|vision_start|> 259, <|vision_end|> 260 and
// <|image_pad|> 261; the embedding has padding rows past the last token. Every embedding row
// leans on hidden dimension 0 and '"' leans hardest, so greedy JSON answers close their
// strings quickly.
#pragma once

#include "RealTokenizerFiles.h"
#include "TinyModels.h"

namespace qxtest {

namespace tiny {
// Writes a complete vision-language model folder from one set of options: config, preprocessor
// settings, weights and tokenizer. The options feed both the JSON and the tensor shapes, and
// layerTypes picks for each layer between linear-attention and self-attention tensors. Weights are
// drawn in call order from one tiny::Writer, so an added or moved draw changes the tensors after
// it for the same seed. The marker ids continue the 259 ids of the byte-level vocabulary; the
// config names them and the tokenizer JSON receives them at the end.
inline constexpr int kVisionStart = 259;
inline constexpr int kVisionEnd = 260;
inline constexpr int kImagePad = 261;
// Rows 262 to 271 have no token text, yet vocab_size is 272, so scores computed with the tied
// embedding cover ids the tokenizer can't spell.
inline constexpr int kHybridRows = 272;  // embedding rows, past the 262 token ids
}  // namespace tiny

// The length of layerTypes is the layer count, so no second number can disagree with it. A type
// other than "linear_attention" gets the self-attention tensors.
struct TinyHybrid {
    std::vector<std::string> layerTypes{"linear_attention", "linear_attention", "full_attention"};
    int hidden = 64;
    int intermediate = 128;
    int heads = 4;
    int kvHeads = 2;
    int headDim = 32;  // rotary on a quarter: 8 dims, 4 pairs over time, height and width
    int keyHeads = 2, valueHeads = 4, keyDim = 32, valueDim = 16, convKernel = 4;
    int visionDepth = 2, visionHidden = 32, visionHeads = 2, visionIntermediate = 64, patch = 16;
    int quantizedBits = 4;  // 0: the float twin (f32 projections holding the dequantised values)
    uint32_t seed = 21;
};

inline void writeTinyHybrid(const std::filesystem::path& folder, const TinyHybrid& o) {
    using namespace tiny;
    // With the defaults the key width is 2 * 32 = 64 and the value width 4 * 16 = 64. Query and
    // key both use the key width, so the joint projection has 2 * 64 + 64 = 192 rows.
    const int keyWidth = o.keyHeads * o.keyDim, valueWidth = o.valueHeads * o.valueDim;
    const int channels = 2 * keyWidth + valueWidth;
    nlohmann::json text =
        blockSizesJson(o.hidden, o.intermediate, int(o.layerTypes.size()), o.heads, o.kvHeads, o.headDim);
    // The mrope_section numbers are fixed and must add up to the rotary pairs: 32 * 0.25 = 8
    // dimensions, 4 pairs, 2 + 1 + 1. Another headDim needs other sections.
    text.update({{"model_type", "qwen3_5_text"},
                 {"layer_types", o.layerTypes},
                 {"full_attention_interval", 4},
                 {"attn_output_gate", true},
                 {"attention_bias", false},
                 {"linear_num_key_heads", o.keyHeads},
                 {"linear_num_value_heads", o.valueHeads},
                 {"linear_key_head_dim", o.keyDim},
                 {"linear_value_head_dim", o.valueDim},
                 {"linear_conv_kernel_dim", o.convKernel},
                 {"mamba_ssm_dtype", "float32"},
                 {"hidden_act", "silu"},
                 {"rms_norm_eps", 1e-6},
                 {"vocab_size", kHybridRows},
                 {"tie_word_embeddings", true},
                 {"max_position_embeddings", 4096},
                 {"rope_parameters",
                  {{"rope_type", "default"},
                   {"rope_theta", 10000000.0},
                   {"partial_rotary_factor", 0.25},
                   {"mrope_interleaved", true},
                   {"mrope_section", {2, 1, 1}}}}});
    // num_position_embeddings must equal the 16 rows of pos_embed.weight below, and
    // out_hidden_size is the text width because the merger's output takes the place of text
    // embeddings.
    nlohmann::json vision = {{"model_type", "qwen3_5"},
                             {"depth", o.visionDepth},
                             {"hidden_size", o.visionHidden},
                             {"intermediate_size", o.visionIntermediate},
                             {"num_heads", o.visionHeads},
                             {"hidden_act", "gelu_pytorch_tanh"},
                             {"in_channels", 3},
                             {"patch_size", o.patch},
                             {"temporal_patch_size", 2},
                             {"spatial_merge_size", 2},
                             {"num_position_embeddings", 16},
                             {"out_hidden_size", o.hidden},
                             {"deepstack_visual_indexes", nlohmann::json::array()}};
    // The video id is 361, past the 272 embedding rows, so no id with an embedding row is taken
    // for a video token.
    nlohmann::json config = {{"architectures", {"Qwen3_5ForConditionalGeneration"}},
                             {"model_type", "qwen3_5"},
                             {"text_config", text},
                             {"vision_config", vision},
                             {"image_token_id", kImagePad},
                             {"video_token_id", kImagePad + 100},
                             {"vision_start_token_id", kVisionStart},
                             {"vision_end_token_id", kVisionEnd},
                             {"eos_token_id", kImEnd},
                             {"tie_word_embeddings", true}};
    // The same settings go under both keys, so a loader that reads either one finds them.
    if (o.quantizedBits > 0) {
        config["quantization"] = {{"group_size", 64}, {"bits", o.quantizedBits}, {"mode", "affine"}};
        config["quantization_config"] = config["quantization"];
    }
    writeText(folder / "config.json", config.dump(2));
    // A pixel of 255 becomes 1.0 and then (1.0 - 0.5) / 0.5 = 1, a pixel of 0 becomes -1. The
    // minimum of 1024 pixels is 32 by 32, exactly one merged block of 2 by 2 patches of 16 pixels.
    nlohmann::json preprocessor = {{"image_processor_type", "Qwen2VLImageProcessorFast"},
                                   {"image_mean", {0.5, 0.5, 0.5}},
                                   {"image_std", {0.5, 0.5, 0.5}},
                                   {"rescale_factor", 1.0 / 255.0},
                                   {"do_rescale", true},
                                   {"do_normalize", true},
                                   {"patch_size", o.patch},
                                   {"merge_size", 2},
                                   {"temporal_patch_size", 2},
                                   {"resample", 3},
                                   {"size", {{"min_pixels", 1024}, {"max_pixels", 16777216}}},
                                   {"processor_class", "Qwen3VLProcessor"}};
    writeText(folder / "preprocessor_config.json", preprocessor.dump(2));

    // The twin width is fixed at 4, so a float model matches the 4-bit model of its seed, not an
    // 8-bit one.
    Writer w(o.seed, o.quantizedBits, 4);
    const std::string p = "language_model.model.";
    {
        // The embedding is written by hand: every row leans on dimension 0, '"' most.
        std::vector<float> e(size_t(kHybridRows) * size_t(o.hidden));
        // Column 0 is drawn as well and then overwritten by the next loop.
        for (size_t i = 0; i < e.size(); ++i) e[i] = 0.5f * w.uniform();
        // A token's id is its byte value, so r == '"' finds the quote's row. The embedding is also
        // the output head: for a hidden state with 1 in dimension 0, that dimension adds 8 to the
        // quote's score and 3 to the others, a lead of 5.
        for (int r = 0; r < kHybridRows; ++r) e[size_t(r) * size_t(o.hidden)] = r == '"' ? 8.0f : 3.0f;
        // The large first entry stretches its group's range. At 4 bits the quote's row moves in
        // steps of about (8 + 0.5) / 15 = 0.57 and other rows in steps of about 3.5 / 15 = 0.23,
        // so their small entries are stored coarsely.
        w.matrix(p + "embed_tokens", kHybridRows, o.hidden, std::move(e));
    }
    w.randomBf16(p + "norm.weight", {o.hidden}, 1.0f, 0.2f);
    // Scales shrink with the root of the column count, so a product keeps roughly the size of its
    // input at any width.
    const float s = 1.0f / std::sqrt(float(o.hidden));
    for (size_t i = 0; i < o.layerTypes.size(); ++i) {
        const std::string l = p + "layers." + std::to_string(i) + ".";
        w.randomBf16(l + "input_layernorm.weight", {o.hidden}, 1.0f, 0.2f);
        w.randomBf16(l + "post_attention_layernorm.weight", {o.hidden}, 1.0f, 0.2f);
        w.matrix(l + "mlp.gate_proj", o.intermediate, o.hidden, 2.0f * s);
        w.matrix(l + "mlp.up_proj", o.intermediate, o.hidden, 2.0f * s);
        w.matrix(l + "mlp.down_proj", o.hidden, o.intermediate, 2.0f / std::sqrt(float(o.intermediate)));
        if (o.layerTypes[i] == "linear_attention") {
            const std::string a = l + "linear_attn.";
            w.matrix(a + "in_proj_qkv", channels, o.hidden, 2.0f * s);
            w.matrix(a + "in_proj_z", valueWidth, o.hidden, 2.0f * s);
            // Only four rows, but still quantised, because the Writer looks at the columns alone.
            w.matrix(a + "in_proj_b", o.valueHeads, o.hidden, 2.0f * s);
            // Some conversions leave the small a projection unquantised.
            w.randomBf16(a + "in_proj_a.weight", {o.valueHeads, o.hidden}, 0.0f, 2.0f * s);
            w.matrix(a + "out_proj", o.hidden, valueWidth, 2.0f / std::sqrt(float(valueWidth)));
            // The trailing 1 is the input channel count, which makes the convolution depthwise:
            // each of the 192 channels has its own filter of 4 steps.
            w.randomBf16(a + "conv1d.weight", {channels, o.convKernel, 1}, 0.0f, 0.6f);
            // Values lie between -1 and 1, so their exponentials run from about 0.37 to 2.72 and
            // stay positive.
            w.randomVector(a + "A_log", o.valueHeads, 0.0f, 1.0f);
            w.randomBf16(a + "dt_bias", {o.valueHeads}, 0.5f, 0.5f);
            w.randomBf16(a + "norm.weight", {o.valueDim}, 1.0f, 0.2f);
        } else {
            const std::string a = l + "self_attn.";
            // Twice the query width, because attn_output_gate is on: 256 rows, of which 128 are
            // the queries and 128 the gate. o_proj therefore has 128 columns, not 256.
            w.matrix(a + "q_proj", 2 * o.heads * o.headDim, o.hidden, 2.0f * s);
            w.matrix(a + "k_proj", o.kvHeads * o.headDim, o.hidden, 2.0f * s);
            w.matrix(a + "v_proj", o.kvHeads * o.headDim, o.hidden, 2.0f * s);
            w.matrix(a + "o_proj", o.hidden, o.heads * o.headDim, 2.0f / std::sqrt(float(o.heads * o.headDim)));
            w.randomBf16(a + "q_norm.weight", {o.headDim}, 1.0f, 0.2f);
            w.randomBf16(a + "k_norm.weight", {o.headDim}, 1.0f, 0.2f);
        }
    }

    const std::string v = "vision_tower.";
    const int d = o.visionHidden;
    // Draws the weight before the bias; swapping them would give other numbers for the same seed.
    auto linear = [&](const std::string& name, int out, int in) {
        w.randomBf16(name + ".weight", {out, in}, 0.0f, 1.5f / std::sqrt(float(in)));
        w.randomBf16(name + ".bias", {out}, 0.0f, 0.1f);
    };
    // Channels come last. One filter covers 2 frames of 16 by 16 pixels with 3 channels, 1536
    // inputs, which is the 6 * patch * patch under the root.
    w.randomBf16(v + "patch_embed.proj.weight", {d, 2, o.patch, o.patch, 3}, 0.0f,
                 1.5f / std::sqrt(6.0f * o.patch * o.patch));
    w.randomBf16(v + "patch_embed.proj.bias", {d}, 0.0f, 0.1f);
    w.randomBf16(v + "pos_embed.weight", {16, d}, 0.0f, 0.5f);
    for (int i = 0; i < o.visionDepth; ++i) {
        const std::string b = v + "blocks." + std::to_string(i) + ".";
        for (const char* norm : {"norm1", "norm2"}) {
            w.randomBf16(b + norm + ".weight", {d}, 1.0f, 0.2f);
            w.randomBf16(b + norm + ".bias", {d}, 0.0f, 0.1f);
        }
        // Query, key and value share one matrix of 3 * 32 rows.
        linear(b + "attn.qkv", 3 * d, d);
        linear(b + "attn.proj", d, d);
        linear(b + "mlp.linear_fc1", o.visionIntermediate, d);
        linear(b + "mlp.linear_fc2", d, o.visionIntermediate);
    }
    // The norm has d entries, so it works on single patches, before four of them are joined.
    w.randomBf16(v + "merger.norm.weight", {d}, 1.0f, 0.2f);
    w.randomBf16(v + "merger.norm.bias", {d}, 0.0f, 0.1f);
    // A merge size of 2 joins 2 by 2 neighbouring patches into one vector of 4 * 32 = 128 values,
    // hence 4 * d on both sides.
    linear(v + "merger.linear_fc1", 4 * d, 4 * d);
    linear(v + "merger.linear_fc2", o.hidden, 4 * d);
    w.write(folder / "model.safetensors");

    // Extended before writing, since writeTokenizer saves the JSON as it is given. The ids must
    // match those in the config above.
    nlohmann::json tokenizer = tokenizerJson();
    addSpecialToken(tokenizer, kVisionStart, "<|vision_start|>");
    addSpecialToken(tokenizer, kVisionEnd, "<|vision_end|>");
    addSpecialToken(tokenizer, kImagePad, "<|image_pad|>");
    writeTokenizer(folder, "<|im_end|>", false, tokenizer, readText(testDataFolder() / "qwen-vl-chat-template.jinja"));
}

}  // namespace qxtest
