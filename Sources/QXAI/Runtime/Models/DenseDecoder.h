// Dense decoder-only transformer (Qwen3 / Qwen2 / Llama layout): pre-norm blocks of grouped-
// query attention (optional per-head q/k RMSNorm, rotary positions, causal) and a SwiGLU MLP,
// final RMSNorm and an output head (tied to the embedding table unless "lm_head" exists).
//
// Config keys: hidden_size, intermediate_size, num_hidden_layers, num_attention_heads,
// num_key_value_heads, head_dim (default hidden/heads), rms_norm_eps, rope_theta,
// vocab_size, tie_word_embeddings.
#pragma once

#include "QXAI/Runtime/Models/Model.h"

namespace qx::runtime {

Result<std::unique_ptr<LanguageModel>> loadDenseDecoder(const ModelFolder& folder);

// The KV cache of one attention layer: rows of [kvHeads][headDim] for each position, in f32.
// Grows as tokens arrive; growth past the runtime's memory limit fails the forward.
class KVCache : public LayerState {
public:
    KVCache(int kvHeads, int headDim) : rowWidth_(size_t(kvHeads) * size_t(headDim)) {}
    ~KVCache() override;
    size_t bytes() const override { return (keys_.capacity() + values_.capacity()) * sizeof(float); }
    Status reserve(int positions);
    float* keys(int position) { return keys_.data() + size_t(position) * rowWidth_; }
    float* values(int position) { return values_.data() + size_t(position) * rowWidth_; }
    // Copies `rows` consecutive key and value rows in from `position` (reserved beforehand).
    void append(int position, int rows, const float* keys, const float* values);

private:
    size_t rowWidth_;
    std::vector<float> keys_, values_;
    int64_t counted_ = 0;
};

}  // namespace qx::runtime
