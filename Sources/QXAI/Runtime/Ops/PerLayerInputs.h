// Per-layer inputs of the Gemma embedding encoder: one projection of the input embeddings gives
// every token layers × width floats, a slice for each layer; a layer gates its slice with its own
// view of the residual stream and mixes the product back in.
//
//   projectFourBit({{&layerInputProjection, perLayer}}, x, tokens, pool);
//   normalizePerLayerInputs(perLayer, tokens, layers, width, 1 / sqrt(hidden), norm, eps, pool);
//   …in layer i: g = gate(x); gatePerLayerInput(g, perLayer, tokens, layers, i, width, pool);
//
// perLayer: [tokens][layers][width]. Stateless; rows split over the pool.
#pragma once

#include "QXAI/Runtime/ThreadPool.h"

namespace qx::runtime {

// Every slice times `scale`, then RMS-normed with `weight` (a multiplier).
void normalizePerLayerInputs(float* perLayer, int tokens, int layers, int width, float scale, const float* weight,
                             float eps, ThreadPool& pool);

// g[t] ← gelu_tanh(g[t]) · perLayer[t][layer], g: [tokens][width].
void gatePerLayerInput(float* g, const float* perLayer, int tokens, int layers, int layer, int width, ThreadPool& pool);

}  // namespace qx::runtime
