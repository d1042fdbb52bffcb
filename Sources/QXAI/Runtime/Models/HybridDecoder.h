// Hybrid decoder of the Qwen3.5 family ("qwen3_5"): pre-norm blocks whose mixer is either a
// gated delta-rule linear-attention layer (recurrent state, see GatedDeltaNet.h) or a gated
// full-attention layer (q/k RMSNorm, interleaved multimodal rotary positions on the first part
// of each head, a sigmoid output gate from the second half of q_proj), each followed by a
// SwiGLU MLP; a final RMSNorm and an output head tied to the (4-bit) embedding table.
// Norm weights are plain multipliers, as the converted files store them.
//
// Config keys (under "text_config" when nested): hidden_size, intermediate_size,
// num_hidden_layers, layer_types or full_attention_interval, num_attention_heads,
// num_key_value_heads, head_dim, attn_output_gate, linear_num_key_heads,
// linear_num_value_heads, linear_key_head_dim, linear_value_head_dim, linear_conv_kernel_dim,
// rms_norm_eps, rope_parameters {rope_theta, partial_rotary_factor, mrope_section,
// mrope_interleaved} (or the same keys at the top of the text config), tie_word_embeddings.
//
//   auto model = loadHybridDecoder(folder);   // through loadLanguageModel()
//   auto positions = multimodalPositions(tokens, imageTokenId, {{gridHeight, gridWidth}}, 0);
//   (*model)->forward(*seq, tokens, positions, &imageRows, logits);
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Ops/Positions.h"  // multimodalPositions, for the prompts it reads

#include <set>

namespace qx::runtime {

Result<std::unique_ptr<LanguageModel>> loadHybridDecoder(const ModelFolder& folder);

// The tensor names the decoder reads, for checking a checkpoint's layout.
Result<std::set<std::string>> hybridDecoderTensors(const ModelFolder& folder);

}  // namespace qx::runtime
