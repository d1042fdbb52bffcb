/*
 * Runs the gated feed-forward layer and adds its result to the residual, for many rows or for one
 * token. In both forms the gated product replaces the contents of g, which then feeds down.
 */
#include "QXAI/Runtime/Ops/SwiGlu.h"

#include "QXAI/Runtime/Ops/Activations.h"
#include "QXAI/Runtime/Ops/Residual.h"

#include <algorithm>

namespace qx::runtime {

void addSwiGlu(const Linear& gate, const Linear& up, const Linear& down, float* h, int rows, float* g, float* u,
               float* x, ThreadPool& pool) {
    Linear::forwardShared({{&gate, g}, {&up, u}}, h, rows, pool);
    gatedSilu(g, u, size_t(rows) * size_t(gate.outFeatures()), pool);
    // h can be reused as output because gate and up have already read it.
    down.forward(g, rows, h, pool);
    addResidual(x, h, size_t(rows) * size_t(down.outFeatures()));
}

void addSwiGluStep(const Linear& gate, const Linear& up, const Linear& down, const float* h, float* x, float* g,
                   float* u, float* scratch, kernels::PreparedInput& prepared, ThreadPool& pool) {
    thread_local kernels::PreparedInput upPrepared;
    gate.prepare(h, prepared);
    const bool shared = gate.canSharePreparation(up);
    if (!shared) up.prepare(h, upPrepared);
    const kernels::PreparedInput& gateIn = prepared;
    // Bound on the calling thread: naming the thread_local inside the lambda would give each
    // worker its own, unprepared instance.
    const kernels::PreparedInput& upIn = shared ? prepared : upPrepared;
    pool.parallelFor(
        size_t(gate.outFeatures()), std::max(gate.rowGrain(), up.rowGrain()) / 2,
        [&](size_t r0, size_t r1) {
            gate.rows(gateIn, g, int(r0), int(r1));
            up.rows(upIn, u, int(r0), int(r1));
            gatedSiluRange(g + r0, u + r0, r1 - r0);
        },
        ThreadPool::decodeThreads());
    // Overwrites prepared, so it must follow the gate and up products that read it.
    addProjectedStep(down, g, x, scratch, prepared, pool);
}

}  // namespace qx::runtime
