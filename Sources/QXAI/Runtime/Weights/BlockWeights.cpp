/*
 * Turns config.json into the sizes of a transformer block, then loads the seven projections of one
 * layer and holds each against those sizes. The shape must be read successfully first, because its
 * products give the expected width of every matrix. Loading stops at the first error.
 */
#include "QXAI/Runtime/Weights/BlockWeights.h"

#include <algorithm>

namespace qx::runtime {

Result<BlockShape> readBlockShape(const ModelFolder& f) {
    // Generous bounds: ten times the largest published models, small enough that every product
    // below (heads · headDim, hidden · intermediate) stays far inside int.
    ConfigReader c = f.settings();
    BlockShape s;
    // A failed required read yields its low end, so heads is at least 1 and the division for
    // head_dim below cannot hit zero even before the status is checked.
    s.hidden = int(c.integer("hidden_size", 1, 1 << 16));
    s.intermediate = int(c.integer("intermediate_size", 1, 1 << 18));
    s.layers = c.integer("num_hidden_layers", 1, 1024);
    s.heads = int(c.integer("num_attention_heads", 1, 1024));
    s.kvHeads = int(c.integer("num_key_value_heads", s.heads, 1, s.heads));
    s.headDim = int(c.integer("head_dim", std::max(1, s.hidden / s.heads), 2, 4096));
    s.eps = float(c.number("rms_norm_eps", 1e-6, 1e-12, 1.0));
    if (auto st = c.status(); !st) return st.error();
    if (s.heads % s.kvHeads != 0) c.refuse("num_key_value_heads");
    if (s.headDim % 2) c.refuse("head_dim");
    if (auto st = c.status(); !st) return st.error();
    return s;
}

Status loadBlockProjections(const ModelFolder& f, const std::string& layer, const BlockShape& s, BlockProjections& L,
                            size_t& bytes) {
    // Each row refers straight into L, so loading fills the caller's struct in table order. With
    // hidden 4096, 32 heads, 8 key/value heads and headDim 128, q maps 4096 to 4096 while k and v
    // map 4096 to 1024.
    const struct {
        Linear& into;
        const char* name;
        int in, out;
    } linears[] = {
        {L.q, "self_attn.q_proj", s.hidden, s.heads * s.headDim},
        {L.k, "self_attn.k_proj", s.hidden, s.kvHeads * s.headDim},
        {L.v, "self_attn.v_proj", s.hidden, s.kvHeads * s.headDim},
        {L.o, "self_attn.o_proj", s.heads * s.headDim, s.hidden},
        {L.gate, "mlp.gate_proj", s.hidden, s.intermediate},
        {L.up, "mlp.up_proj", s.hidden, s.intermediate},
        {L.down, "mlp.down_proj", s.intermediate, s.hidden},
    };
    for (const auto& lin : linears) {
        if (auto st = take(Linear::load(f.tensors(), layer + lin.name, f.quantization()), lin.into); !st)
            return st.error();
        if (lin.into.inFeatures() != lin.in || lin.into.outFeatures() != lin.out)
            return Error("Pesi del modello non validi: " + layer + lin.name);
        // Added to the caller's running total, never reset; after an error it still counts the
        // projections accepted before it.
        bytes += lin.into.weightBytes();
    }
    return {};
}

}  // namespace qx::runtime
