/*
 * Runs the gated feed-forward step in place over h. The first product job fills the scratch
 * buffers g and u from h, the gating leaves its result in g, and the last job projects g back over
 * h, whose old rows are no longer needed by then.
 */
#include "QXAI/Runtime/Ops/GatedGeluMlp.h"

#include "QXAI/Runtime/Ops/Activations.h"
#include "QXAI/Runtime/Ops/ClippedProjection.h"
#include "QXAI/Runtime/Ops/FourBitProjection.h"

namespace qx::runtime {

void gatedGeluMlp(const GatedMlp<Linear>& mlp, float* h, int tokens, float* g, float* u, ThreadPool& pool,
                  ThreadPool& elementwise) {
    projectFourBit({{&mlp.gate, g}, {&mlp.up, u}}, h, tokens, pool);
    gatedGeluTanh(g, u, size_t(tokens) * size_t(mlp.gate.outFeatures()), elementwise);
    projectFourBit({{&mlp.down, h}}, g, tokens, pool);
}

void gatedGeluMlp(const GatedMlp<ClippedLinear>& mlp, float* h, int tokens, float* g, float* u, ThreadPool& pool) {
    projectClipped({{&mlp.gate, g}, {&mlp.up, u}}, h, tokens, pool);
    gatedGeluTanh(g, u, size_t(tokens) * size_t(mlp.gate.linear.outFeatures()), pool);
    projectClipped({{&mlp.down, h}}, g, tokens, pool);
}

}  // namespace qx::runtime
