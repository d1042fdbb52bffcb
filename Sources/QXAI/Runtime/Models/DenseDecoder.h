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

}  // namespace qx::runtime
