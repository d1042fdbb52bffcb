// What the dense decoder and the encoder share when loading their transformer blocks: the
// block shape read from config.json, and the seven projections of one block, each checked
// against that shape.
//
//   auto shape = readBlockShape(folder);            // errors before any weight is touched
//   BlockProjections projections;
//   loadBlockProjections(folder, prefix + "layers.0.", *shape, projections, bytes);
//
// Free functions over immutable inputs: thread-safe.
#pragma once

#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace qx::runtime {

struct BlockShape {
    int hidden = 0, intermediate = 0, heads = 0, kvHeads = 0, headDim = 0;
    float eps = 1e-6f;
    int64_t layers = 0;
};

// "Configurazione del modello incompleta: <key>" when a size is missing; "... non valida: <key>"
// when a size is of the wrong type or out of range, the heads do not share key/value heads evenly
// or the head size is not even (rotary pairs).
Result<BlockShape> readBlockShape(const ModelFolder& folder);

// Copies the shape into a model's fields of the same names.
template <typename Model>
void copyBlockShape(const BlockShape& s, Model& m) {
    m.hidden = s.hidden;
    m.intermediate = s.intermediate;
    m.heads = s.heads;
    m.kvHeads = s.kvHeads;
    m.headDim = s.headDim;
    m.eps = s.eps;
}

struct BlockProjections {
    Linear q, k, v, o, gate, up, down;
};

// Loads self_attn.{q,k,v,o}_proj and mlp.{gate,up,down}_proj under `layer` ("<prefix>layers.N."),
// refusing any whose shape does not fit, and adds their weight bytes to `bytes`.
Status loadBlockProjections(const ModelFolder& folder, const std::string& layer, const BlockShape& shape,
                            BlockProjections& into, size_t& bytes);

// Moves a loaded value into place, or hands back its error.
template <typename T>
Status take(Result<T> r, T& into) {
    if (!r) return r.error();
    into = std::move(*r);
    return {};
}

}  // namespace qx::runtime
