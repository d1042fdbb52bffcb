// Bidirectional transformer encoder with mean pooling (Gemma-style embedding models): the
// token embeddings are scaled by sqrt(hidden); each block is RMSNorm → attention (per-head
// q/k RMSNorm, rotary positions, no causal mask, a symmetric window on sliding layers) →
// RMSNorm → residual, then RMSNorm → gated GELU MLP → RMSNorm → residual; a final RMSNorm;
// the mean over all tokens, an optional "embedding_projection", and L2 normalisation.
//
// Config keys: hidden_size, intermediate_size, num_hidden_layers, num_attention_heads,
// num_key_value_heads, head_dim, rms_norm_eps, rope_theta (full layers), rope_local_base_freq
// (sliding layers), sliding_window, layer_types or sliding_window_pattern,
// query_pre_attn_scalar. Norm weights of "gemma3_text" are centred on zero (applied as 1 + w).
#pragma once

#include "QXAI/Runtime/Models/Model.h"

namespace qx::runtime {

Result<std::unique_ptr<EncoderModel>> loadEncoder(const ModelFolder& folder);

}  // namespace qx::runtime
