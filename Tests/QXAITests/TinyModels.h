// Tiny random-weight models written the way the hub ships real ones (config.json, safetensors,
// tokenizer.json, tokenizer_config.json, chat_template.jinja), for tests that need a model on
// disk. Everything is deterministic for a given seed.
//
//   qxtest::TinyDecoder options;                       // Qwen3-style dense decoder
//   options.quantizedBits = 4;                         // MLX affine, group 64 (0: float32)
//   qxtest::writeTinyDecoder(folder, options);
//   qxtest::writeTinyEncoder(folder, {});              // Gemma-style embedding encoder
//   qxtest::markInstalled(folder);                     // the ".complete" marker
//
// The quantised and float variants of one seed hold the same numbers: the float weights are
// the dequantised values, so both must give the same outputs up to rounding.
// The tokenizer is byte-level: ids 0-255 are the bytes (GPT-2 byte-to-unicode spelling), then
// <|endoftext|>, <|im_start|>, <|im_end|>. The decoder's output head carries a bias that makes
// it favour closing quotes, so guided JSON answers end quickly with short strings.
#pragma once

#include "BlockSizesJson.h"
#include "QXAI/Runtime/Weights/SafeTensors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace qxtest {

namespace tiny {

// Generates small model folders for tests. The tiny namespace holds the shared parts: a byte-level
// tokenizer, a group-wise quantiser and Writer, which gathers named tensors in memory and saves
// them together. writeTinyDecoder and writeTinyEncoder take the same path through them:
// config.json, tensors, write(), tokenizer files. Float and quantised models draw the same random
// numbers in the same order, which lets them be compared; a draw that depended on the bit width
// would end that.
inline constexpr int kByteTokens = 256;
inline constexpr int kEndOfText = 256;
inline constexpr int kImStart = 257;
inline constexpr int kImEnd = 258;
// 256 bytes and three special tokens. Ids from 259 up are free for models that add their own.
inline constexpr int kVocab = 259;

// GPT-2's printable spelling of each byte.
inline std::string byteSpelling(int b) {
    // Handles one-byte and two-byte UTF-8 only, enough for code points below 0x800; the largest
    // one needed here is 323.
    auto utf8 = [](uint32_t cp) {
        std::string s;
        if (cp < 0x80)
            s.push_back(char(cp));
        else {
            // A space is spelled as code point 288, 0x120: the first byte is 0xc0 | 4 = 0xc4, the
            // second 0x80 | 0x20 = 0xa0.
            s.push_back(char(0xc0 | (cp >> 6)));
            s.push_back(char(0x80 | (cp & 0x3f)));
        }
        return s;
    };
    // Bytes in these ranges keep their own value as code point. The loop below has to test the
    // same ranges, or two bytes could end up with one spelling.
    if ((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255)) return utf8(uint32_t(b));
    // Counts the bytes below b that lack a spelling of their own, so each gets the next code point
    // from 256 on: newline has 10 before it and becomes 266, byte 127 has 33 and becomes 289.
    int n = 0;
    for (int c = 0; c < b; ++c)
        if (!((c >= 33 && c <= 126) || (c >= 161 && c <= 172) || (c >= 174 && c <= 255))) ++n;
    return utf8(uint32_t(256 + n));
}

// Adds a special token to a tokenizer.json's vocabulary and to its added tokens.
inline void addSpecialToken(nlohmann::json& tokenizer, int id, const char* text) {
    // The vocabulary gives the text its id, and the added_tokens entry makes the tokenizer match
    // it whole instead of splitting it into bytes. Ids are not checked for duplicates, so the
    // caller picks a free one.
    tokenizer["model"]["vocab"][text] = id;
    tokenizer["added_tokens"].push_back({{"id", id},
                                         {"content", text},
                                         {"single_word", false},
                                         {"lstrip", false},
                                         {"rstrip", false},
                                         {"normalized", false},
                                         {"special", true}});
}

// Returns a new object at each call, so a caller can extend it without affecting other models.
inline nlohmann::json tokenizerJson() {
    nlohmann::json vocab = nlohmann::json::object();
    // The id equals the byte value, which other code relies on when it uses '"' as a token id.
    for (int b = 0; b < kByteTokens; ++b) vocab[byteSpelling(b)] = b;
    // With no merges, nothing is ever joined: ordinary text gives one token per UTF-8 byte, so
    // "abc" is 3 tokens and "é" is 2.
    nlohmann::json j = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", nlohmann::json::array()},
        {"normalizer", nullptr},
        {"pre_tokenizer",
         {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}}},
        {"post_processor", nullptr},
        {"decoder",
         {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"continuing_subword_prefix", nullptr},
          {"end_of_word_suffix", nullptr},
          {"fuse_unk", false},
          {"byte_fallback", false},
          {"vocab", vocab},
          {"merges", nlohmann::json::array()}}},
    };
    addSpecialToken(j, kEndOfText, "<|endoftext|>");
    addSpecialToken(j, kImStart, "<|im_start|>");
    addSpecialToken(j, kImEnd, "<|im_end|>");
    return j;
}

// The empty think block appears only when enable_thinking is defined and false; without the
// variable the prompt ends right after the assistant header.
inline const char* chatTemplate() {
    return "{%- for message in messages %}<|im_start|>{{ message['role'] }}\n{{ message['content'] }}<|im_end|>\n"
           "{%- endfor %}{%- if add_generation_prompt %}<|im_start|>assistant\n"
           "{%- if enable_thinking is defined and enable_thinking is false %}<think>\n\n</think>\n\n{%- endif %}"
           "{%- endif %}";
}

// Creates missing parent folders and replaces an existing file. Binary mode keeps line ends as
// given.
inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The result for one matrix. Codes lie row after row in packed, scales and biases hold one value
// per group in the same order, and dequantized has the layout of the input.
struct Quantized {
    std::vector<uint32_t> packed;
    std::vector<uint16_t> scales, biases;  // bf16
    std::vector<float> dequantized;
};

// MLX affine quantisation of a [rows][cols] matrix: per group, scale = (max − min) / (2^bits − 1)
// and bias = min, both rounded to bf16; q = round((w − bias) / scale).
inline Quantized quantize(const std::vector<float>& w, int rows, int cols, int bits, int groupSize) {
    using qx::runtime::bf16ToFloat;
    using qx::runtime::floatToBf16;
    Quantized q;
    // cols must be a multiple of groupSize, as columns left over would get no code; Writer::matrix
    // checks this before calling.
    const int groups = cols / groupSize;
    const int levels = (1 << bits) - 1;
    // Starts at zero because the codes are ORed in. A row of 64 entries at 4 bits takes 256 bits,
    // or 8 words; with groups of 64 each row ends on a word boundary at any width.
    q.packed.assign(size_t(rows) * size_t(cols) * size_t(bits) / 32, 0u);
    q.dequantized.resize(w.size());
    for (int r = 0; r < rows; ++r) {
        for (int g = 0; g < groups; ++g) {
            float lo = INFINITY, hi = -INFINITY;
            for (int c = g * groupSize; c < (g + 1) * groupSize; ++c) {
                lo = std::min(lo, w[size_t(r) * size_t(cols) + size_t(c)]);
                hi = std::max(hi, w[size_t(r) * size_t(cols) + size_t(c)]);
            }
            // For a group from -0.75 to 0.75 at 4 bits the scale is 1.5 / 15 = 0.1. The floor of
            // 1e-6 avoids a division by zero when all entries are equal.
            const uint16_t s16 = floatToBf16(std::max((hi - lo) / float(levels), 1e-6f));
            const uint16_t b16 = floatToBf16(lo);
            q.scales.push_back(s16);
            q.biases.push_back(b16);
            // The codes are worked out from the rounded scale and bias, the only ones a reader of
            // the file has, so dequantized holds what that reader rebuilds.
            const float s = bf16ToFloat(s16), b = bf16ToFloat(b16);
            for (int c = g * groupSize; c < (g + 1) * groupSize; ++c) {
                const size_t i = size_t(r) * size_t(cols) + size_t(c);
                // Rounding can push an end value out of range: at 8 bits a scale that came out
                // 1/256 too small turns code 255 into 256, which would spill into the neighbouring
                // code.
                const int v = std::clamp(int(std::lround((w[i] - b) / s)), 0, levels);
                // Codes fill each word from its lowest bit. At 4 bits entry 9 starts at bit 36,
                // which is word 1, shifted by 4.
                const size_t bit = (size_t(r) * size_t(cols) + size_t(c)) * size_t(bits);
                q.packed[bit / 32] |= uint32_t(v) << (bit % 32);
                // Needed for widths that don't divide 32. At 6 bits entry 5 starts at bit 30: two
                // bits go into this word and the other four into the next. Widths 4 and 8 never
                // get here.
                if (bit % 32 + size_t(bits) > 32) q.packed[bit / 32 + 1] |= uint32_t(v) >> (32 - bit % 32);
                q.dequantized[i] = s * float(v) + b;
            }
        }
    }
    return q;
}

// Collects tensors and writes model.safetensors.
class Writer {
public:
    // bits > 0: quantised tensors; bits == 0: float tensors holding the dequantised values of
    // a `twinBits` quantisation (0: the raw random values).
    Writer(uint32_t seed, int bits, int twinBits = 4) : rng_(seed), bits_(bits), twinBits_(twinBits) {}

    // Stays f32 in either mode, so vectors are the same in the quantised model and its twin.
    void vector(const std::string& name, std::vector<float> values) {
        std::vector<uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        add(name, qx::runtime::DType::f32, {int64_t(values.size())}, std::move(bytes));
    }
    // Values near `center`, spread `spread`.
    void randomVector(const std::string& name, int n, float center, float spread) {
        std::vector<float> v(static_cast<size_t>(n));
        for (float& x : v) x = center + spread * uniform();
        vector(name, v);
    }
    // A [rows][cols] matrix with entries of about ±scale; quantised when bits > 0 and the
    // columns split into groups of 64.
    void matrix(const std::string& prefix, int rows, int cols, float scale) {
        // One draw per entry before the mode matters, so the random stream stands at the same
        // place afterwards for any bit width.
        std::vector<float> w(size_t(rows) * size_t(cols));
        for (float& x : w) x = scale * uniform();
        matrix(prefix, rows, cols, std::move(w));
    }
    // The same for given values.
    void matrix(const std::string& prefix, int rows, int cols, std::vector<float> w) {
        // Only the column count decides. A matrix whose columns don't divide by 64 stays f32 with
        // its raw values in both modes, so the twins still agree on it.
        if (bits_ > 0 && cols % 64 == 0) {
            Quantized q = quantize(w, rows, cols, bits_, 64);
            // The shape counts packed words, not entries: 64 columns at 4 bits are stored as 64 *
            // 4 / 32 = 8 per row.
            add(prefix + ".weight", qx::runtime::DType::u32, {rows, int64_t(cols) * bits_ / 32}, bytesOf(q.packed));
            add(prefix + ".scales", qx::runtime::DType::bf16, {rows, cols / 64}, bytesOf(q.scales));
            add(prefix + ".biases", qx::runtime::DType::bf16, {rows, cols / 64}, bytesOf(q.biases));
        } else {
            // Goes through the quantiser and keeps only the rebuilt numbers, so the f32 weights
            // carry the same rounding error as the quantised ones.
            if (twinBits_ > 0 && cols % 64 == 0) w = quantize(w, rows, cols, twinBits_, 64).dequantized;
            add(prefix + ".weight", qx::runtime::DType::f32, {rows, cols}, bytesOf(w));
        }
    }
    // A float tensor of any shape stored as bf16; entries of about ±scale around `center`.
    void randomBf16(const std::string& name, std::vector<int64_t> shape, float center, float scale) {
        // Draws one value per element, so changing a shape also shifts the tensors drawn later.
        size_t n = 1;
        for (int64_t d : shape) n *= size_t(d);
        std::vector<uint16_t> v(n);
        for (auto& x : v) x = qx::runtime::floatToBf16(center + scale * uniform());
        add(name, qx::runtime::DType::bf16, std::move(shape), bytesOf(v));
    }
    // The map hands the tensors over in name order, whatever order they were added in. Nothing is
    // cleared, so more tensors can be added and written again.
    void write(const std::filesystem::path& path) {
        std::vector<qx::runtime::TensorToWrite> list;
        for (auto& [name, t] : tensors_) {
            // The lambda holds a pointer into tensors_, so the map must stay unchanged until
            // writeSafetensors returns. A structured binding could not be captured directly before
            // C++20.
            const std::vector<uint8_t>* data = &t.bytes;
            list.push_back({name, t.dtype, t.shape,
                            [data](uint8_t* dst, size_t bytes) { std::memcpy(dst, data->data(), bytes); }});
        }
        std::filesystem::create_directories(path.parent_path());
        (void)qx::runtime::writeSafetensors(path, list);
    }
    // The distribution is new for each call and keeps no state, so the numbers depend on rng_
    // alone. The standard leaves its exact algorithm open, so another standard library may give
    // other values for the same seed.
    float uniform() { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng_); }

private:
    // bytes must hold exactly the product of shape times the size of dtype; add() does not check
    // it.
    struct Entry {
        qx::runtime::DType dtype;
        std::vector<int64_t> shape;
        std::vector<uint8_t> bytes;
    };
    // Copies the memory as it is, so T must be trivially copyable and the host little-endian, the
    // byte order of safetensors.
    template <typename T>
    static std::vector<uint8_t> bytesOf(const std::vector<T>& v) {
        std::vector<uint8_t> b(v.size() * sizeof(T));
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    }
    void add(const std::string& name, qx::runtime::DType dtype, std::vector<int64_t> shape,
             std::vector<uint8_t> bytes) {
        // A repeated name replaces the earlier tensor, though its random draws have already been
        // used up.
        tensors_[name] = Entry{dtype, std::move(shape), std::move(bytes)};
    }
    // Shared by all random tensors, so the order of calls decides the values.
    std::mt19937 rng_;
    int bits_;
    int twinBits_;
    std::map<std::string, Entry> tensors_;
};

// The seven projections of one transformer block under `l`, scaled so activations keep their
// size through the block. Same order for both models, so a seed still gives the same weights.
inline void writeProjections(Writer& w, const std::string& l, int hidden, int intermediate, int heads, int kvHeads,
                             int headDim) {
    // A row of n entries spread evenly over ±2/√n changes the typical size of its input by √(4/3),
    // about 1.15, whatever n is.
    const float s = 1.0f / std::sqrt(float(hidden));
    w.matrix(l + "self_attn.q_proj", heads * headDim, hidden, 2.0f * s);
    w.matrix(l + "self_attn.k_proj", kvHeads * headDim, hidden, 2.0f * s);
    w.matrix(l + "self_attn.v_proj", kvHeads * headDim, hidden, 2.0f * s);
    // Its input is the joined heads, so the scale uses heads * headDim instead of hidden. The same
    // product decides whether it is quantised.
    w.matrix(l + "self_attn.o_proj", hidden, heads * headDim, 2.0f / std::sqrt(float(heads * headDim)));
    w.matrix(l + "mlp.gate_proj", intermediate, hidden, 2.0f * s);
    w.matrix(l + "mlp.up_proj", intermediate, hidden, 2.0f * s);
    w.matrix(l + "mlp.down_proj", hidden, intermediate, 2.0f / std::sqrt(float(intermediate)));
}

// eos must be the text of a token in the tokenizer. A model with extra tokens passes its own
// extended JSON; the others get the plain byte-level one.
inline void writeTokenizer(const std::filesystem::path& folder, const std::string& eos, bool addBos,
                           const nlohmann::json& tokenizer = tokenizerJson(),
                           const std::string& chat = chatTemplate()) {
    writeText(folder / "tokenizer.json", tokenizer.dump());
    nlohmann::json config = {{"eos_token", eos},
                             {"pad_token", "<|endoftext|>"},
                             {"add_bos_token", addBos},
                             {"bos_token", nullptr},
                             {"model_max_length", 4096}};
    writeText(folder / "tokenizer_config.json", config.dump(2));
    writeText(folder / "chat_template.jinja", chat);
}

}  // namespace tiny

// hidden, intermediate and heads * headDim are the column counts of the matrices. Each must be a
// multiple of 64, as in the defaults 64, 128 and 4 * 16, or the matrices with that width stay
// float in a quantised model.
struct TinyDecoder {
    int hidden = 64;
    int intermediate = 128;
    int layers = 2;
    int heads = 4;
    int kvHeads = 2;
    int headDim = 16;
    int quantizedBits = 0;    // 0: float32 weights; 4 or 8: MLX affine with group size 64
    int floatTwinOfBits = 4;  // float weights equal the dequantised weights of this width
    uint32_t seed = 7;
    float quoteBias = 6.0f;  // output-head bias towards '"' (0: none)
};

inline void writeTinyDecoder(const std::filesystem::path& folder, const TinyDecoder& o) {
    using namespace tiny;
    nlohmann::json config = blockSizesJson(o.hidden, o.intermediate, o.layers, o.heads, o.kvHeads, o.headDim);
    config.update({{"architectures", {"Qwen3ForCausalLM"}},
                   {"model_type", "qwen3"},
                   {"rms_norm_eps", 1e-6},
                   {"rope_theta", 10000.0},
                   {"vocab_size", kVocab},
                   {"tie_word_embeddings", false},
                   {"eos_token_id", kImEnd},
                   {"max_position_embeddings", 4096},
                   {"hidden_act", "silu"}});
    // The group size has to match the 64 used inside Writer::matrix. Without this block the
    // weights are plain f32.
    if (o.quantizedBits > 0) config["quantization"] = {{"group_size", 64}, {"bits", o.quantizedBits}};
    writeText(folder / "config.json", config.dump(2));
    Writer w(o.seed, o.quantizedBits, o.floatTwinOfBits);
    w.matrix("model.embed_tokens", kVocab, o.hidden, 1.0f);
    // Drawn separately from the embedding, in line with tie_word_embeddings being false.
    w.matrix("lm_head", kVocab, o.hidden, 0.5f);
    std::vector<float> headBias(size_t(kVocab), 0.0f);
    // The index is the quote's byte value, 34, which is also its token id. Adding 6 to its score
    // multiplies its odds against another token by e^6, about 400. A quoteBias of 0 still writes
    // the tensor, all zeros.
    headBias[size_t('"')] = o.quoteBias;
    w.vector("lm_head.bias", headBias);
    // The weights lie between 0.8 and 1.2, so the norm rescales each dimension only slightly.
    w.randomVector("model.norm.weight", o.hidden, 1.0f, 0.2f);
    for (int i = 0; i < o.layers; ++i) {
        const std::string l = "model.layers." + std::to_string(i) + ".";
        writeProjections(w, l, o.hidden, o.intermediate, o.heads, o.kvHeads, o.headDim);
        w.randomVector(l + "input_layernorm.weight", o.hidden, 1.0f, 0.2f);
        w.randomVector(l + "post_attention_layernorm.weight", o.hidden, 1.0f, 0.2f);
        w.randomVector(l + "self_attn.q_norm.weight", o.headDim, 1.0f, 0.2f);
        w.randomVector(l + "self_attn.k_norm.weight", o.headDim, 1.0f, 0.2f);
    }
    w.write(folder / "model.safetensors");
    // Names the token whose id, kImEnd, the config gives as eos_token_id.
    writeTokenizer(folder, "<|im_end|>", false);
}

// One key/value head serves all four query heads. The widths follow the same rule of 64 as in
// TinyDecoder.
struct TinyEncoder {
    int hidden = 64;
    int intermediate = 128;
    int layers = 2;
    int heads = 4;
    int kvHeads = 1;
    int headDim = 16;
    int slidingWindow = 4;  // small, so tests reach past it
    int projection = 320;   // output size before truncation to 256 (0: none)
    int quantizedBits = 0;
    int floatTwinOfBits = 4;
    uint32_t seed = 11;
};

inline void writeTinyEncoder(const std::filesystem::path& folder, const TinyEncoder& o) {
    using namespace tiny;
    nlohmann::json config = blockSizesJson(o.hidden, o.intermediate, o.layers, o.heads, o.kvHeads, o.headDim);
    // Two rotary bases: rope_theta for the full layers and rope_local_base_freq for the sliding
    // ones. Setting query_pre_attn_scalar to headDim gives the usual score scaling of 1/√16 = 1/4.
    config.update({{"architectures", {"Gemma3TextModel"}},
                   {"model_type", "gemma3_text"},
                   {"rms_norm_eps", 1e-6},
                   {"rope_theta", 1000000.0},
                   {"rope_local_base_freq", 10000.0},
                   {"sliding_window", o.slidingWindow},
                   {"query_pre_attn_scalar", o.headDim},
                   {"vocab_size", kVocab},
                   {"use_bidirectional_attention", true},
                   {"hidden_activation", "gelu_pytorch_tanh"}});
    std::vector<std::string> types;
    // Every second layer is full: of the default two, layer 0 slides and layer 1 is full. A single
    // layer would leave only sliding attention.
    for (int i = 0; i < o.layers; ++i) types.push_back((i + 1) % 2 == 0 ? "full_attention" : "sliding_attention");
    config["layer_types"] = types;
    if (o.quantizedBits > 0) config["quantization"] = {{"group_size", 64}, {"bits", o.quantizedBits}};
    writeText(folder / "config.json", config.dump(2));
    Writer w(o.seed, o.quantizedBits, o.floatTwinOfBits);
    w.matrix("model.embed_tokens", kVocab, o.hidden, 0.2f);
    // Centred on 0 because Gemma 3 norms multiply by 1 + weight, which gives factors from 0.8 to
    // 1.2. The decoder stores its factors directly, centred on 1.
    w.randomVector("model.norm.weight", o.hidden, 0.0f, 0.2f);
    // With a projection of 0 the tensor is missing and its draws are too, so the layers below get
    // different weights for the same seed.
    if (o.projection > 0) w.matrix("embedding_projection", o.projection, o.hidden, 0.2f);
    for (int i = 0; i < o.layers; ++i) {
        const std::string l = "model.layers." + std::to_string(i) + ".";
        writeProjections(w, l, o.hidden, o.intermediate, o.heads, o.kvHeads, o.headDim);
        for (const char* norm :
             {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm", "post_feedforward_layernorm"})
            w.randomVector(l + norm + ".weight", o.hidden, 0.0f, 0.2f);
        w.randomVector(l + "self_attn.q_norm.weight", o.headDim, 0.0f, 0.2f);
        w.randomVector(l + "self_attn.k_norm.weight", o.headDim, 0.0f, 0.2f);
    }
    w.write(folder / "model.safetensors");
    // Here the end token is "<|endoftext|>", which is also the pad token, unlike in the decoder.
    writeTokenizer(folder, "<|endoftext|>", false);
}

// Doesn't look at what the folder holds, so call it after the model files are written.
inline void markInstalled(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // Opening the temporary stream creates the file, and it closes at once, leaving it empty.
    std::ofstream(folder / ".complete");
}

}  // namespace qxtest
