/*
 * Adds sublayer outputs into the residual stream, either as plain element-wise sums or fused with
 * the matrix product of a single token.
 */
#include "QXAI/Runtime/Ops/Residual.h"

namespace qx::runtime {

void addResidual(float* x, const float* y, size_t n, ThreadPool* pool) {
    auto add = [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) x[i] += y[i];
    };
    if (pool)
        pool->parallelFor(n, 65536, add);
    else
        add(0, n);
}

void addProjectedStep(const Linear& W, const float* in, float* residual, float* scratch,
                      kernels::PreparedInput& prepared, ThreadPool& pool) {
    // Prepared once on the calling thread before the split; the chunks then only read it.
    W.prepare(in, prepared);
    const kernels::PreparedInput& ready = prepared;
    pool.parallelFor(
        size_t(W.outFeatures()), W.rowGrain(),
        [&](size_t r0, size_t r1) {
            // Each chunk writes just its own rows of scratch and residual, so chunks need no
            // locking between them.
            W.rows(ready, scratch, int(r0), int(r1));
            for (size_t r = r0; r < r1; ++r) residual[r] += scratch[r];
        },
        ThreadPool::decodeThreads());
}

}  // namespace qx::runtime
