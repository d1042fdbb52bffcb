/*
 * Turns a model folder's configuration into checked block dimensions, then loads one layer's
 * attention and MLP projections against them. readBlockShape has to succeed first, because
 * loadBlockProjections compares each loaded weight's input and output widths with that shape.
 */
#include "QXAI/Runtime/BlockWeights.h"

namespace qx::runtime {

Result<BlockShape> readBlockShape(const ModelFolder& f) {
    auto hidden = f.integer("hidden_size");
    auto intermediate = f.integer("intermediate_size");
    auto layerCount = f.integer("num_hidden_layers");
    auto heads = f.integer("num_attention_heads");
    if (!hidden || !intermediate || !layerCount || !heads) return Error("Configurazione del modello incompleta");
    BlockShape s;
    s.hidden = int(*hidden);
    s.intermediate = int(*intermediate);
    s.layers = *layerCount;
    s.heads = int(*heads);
    s.kvHeads = int(f.integer("num_key_value_heads", *heads));
    // Without head_dim the width is hidden / heads: 1024 over 16 heads gives 64. With 4 key/value
    // heads, q_proj must then map 1024 to 1024, and k_proj and v_proj 1024 to 256.
    s.headDim = int(f.integer("head_dim", *hidden / *heads));
    s.eps = float(f.number("rms_norm_eps", 1e-6));
    if (s.heads <= 0 || s.kvHeads <= 0 || s.heads % s.kvHeads != 0 || s.headDim <= 0 || s.headDim % 2)
        return Error("Configurazione del modello non valida");
    return s;
}

Status loadBlockProjections(const ModelFolder& f, const std::string& layer, const BlockShape& s,
                            BlockProjections& L, size_t& bytes) {
    const struct { Linear& into; const char* name; int in, out; } linears[] = {
        {L.q, "self_attn.q_proj", s.hidden, s.heads * s.headDim},
        {L.k, "self_attn.k_proj", s.hidden, s.kvHeads * s.headDim},
        {L.v, "self_attn.v_proj", s.hidden, s.kvHeads * s.headDim},
        {L.o, "self_attn.o_proj", s.heads * s.headDim, s.hidden},
        {L.gate, "mlp.gate_proj", s.hidden, s.intermediate},
        {L.up, "mlp.up_proj", s.hidden, s.intermediate},
        {L.down, "mlp.down_proj", s.intermediate, s.hidden},
    };
    // The first failure returns at once, so L may be left partly filled. Sizes are added to the
    // caller's running total, which keeps those of the projections accepted before the failure.
    for (const auto& lin : linears) {
        if (auto st = take(Linear::load(f.tensors(), layer + lin.name, f.quantization()), lin.into); !st) return st.error();
        if (lin.into.inFeatures() != lin.in || lin.into.outFeatures() != lin.out)
            return Error("Pesi del modello non validi: " + layer + lin.name);
        bytes += lin.into.weightBytes();
    }
    return {};
}

}  // namespace qx::runtime
