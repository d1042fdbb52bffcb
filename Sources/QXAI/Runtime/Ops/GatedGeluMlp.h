// The feed-forward sublayer of the Gemma encoder and vision tower: h ← down(gelu_tanh(gate(h)) ·
// up(h)), gate and up as one product job over the shared input.
//
//   gatedGeluMlp({gate, up, down}, h, tokens, g, u, pool, elementwise);   // 4-bit text encoder
//   gatedGeluMlp({gate, up, down}, h, patches, g, u, pool);               // clipped vision maps
//
// g and u take tokens × intermediate floats; `elementwise` runs the gating (a pool without
// workers for a few hundred tokens, where a hand-off costs more than the work). Stateless.
#pragma once

#include "QXAI/Runtime/Ops/ClippedLinear.h"
#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/ThreadPool.h"

namespace qx::runtime {

template <typename Map>
struct GatedMlp {
    const Map& gate;
    const Map& up;
    const Map& down;
};

void gatedGeluMlp(const GatedMlp<Linear>& mlp, float* h, int tokens, float* g, float* u, ThreadPool& pool,
                  ThreadPool& elementwise);
void gatedGeluMlp(const GatedMlp<ClippedLinear>& mlp, float* h, int tokens, float* g, float* u, ThreadPool& pool);

}  // namespace qx::runtime
