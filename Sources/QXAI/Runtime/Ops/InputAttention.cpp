/*
 * Runs one bidirectional attention per input by handing attend() pointers shifted to that input's
 * first row, so no row can see another input's. Queries and keys have the same count because each
 * input attends to itself.
 */
#include "QXAI/Runtime/Ops/InputAttention.h"

#include "QXAI/Runtime/Ops/Attention.h"

namespace qx::runtime {

void attendWithinInputs(const AttentionRows& r, std::span<const int> offsets, int window, float* out, ThreadPool& pool,
                        ThreadPool& inner) {
    const size_t qStride = size_t(r.heads) * size_t(r.headDim), kvStride = size_t(r.kvHeads) * size_t(r.headDim);
    // Offsets hold one more entry than there are inputs: {0, 3, 8} means two inputs of 3 and 5
    // rows. The list must not be empty.
    const size_t inputs = offsets.size() - 1;
    auto attendInput = [&](size_t s) {
        const int first = offsets[s], count = offsets[s + 1] - offsets[s];
        attend({.q = r.q + size_t(first) * qStride,
                .k = r.k + size_t(first) * kvStride,
                .v = r.v + size_t(first) * kvStride,
                .out = out + size_t(first) * qStride,
                .queries = count,
                .keys = count,
                .heads = r.heads,
                .kvHeads = r.kvHeads,
                .headDim = r.headDim,
                .scale = 1.0f,
                .mask = {.causal = false, .window = window}},
               inner);
    };
    // A lone input stays on the calling thread and gets its parallelism from `inner`.
    if (inputs == 1)
        attendInput(0);
    else
        pool.parallelFor(inputs, 1, [&](size_t b, size_t e) {
            for (size_t s = b; s < e; ++s) attendInput(s);
        });
}

}  // namespace qx::runtime
