// What adds a sublayer's output back into the residual stream: element-wise over whole
// activations, or, in a decoding step, a projection's rows added as each chunk finishes them.
//
//   addResidual(x, h, rows * hidden);                                // x += h
//   addProjectedStep(L.o, att, x, scratch, prepared, pool);          // x += o·att, one token
//
// Stateless; the sums are the same however the work is split.
#pragma once

#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <cstddef>

namespace qx::runtime {

// x[i] += y[i] for i < n: on the calling thread, or split over `pool` where a million values
// (a picture's activation) make the hand-off worth it.
void addResidual(float* x, const float* y, size_t n, ThreadPool* pool = nullptr);

// residual[r] += (W·in)[r] for every output row r of one token, on the decoding team: each
// chunk of rows adds its own, so no barrier sits between the product and the sum. `scratch`
// takes W.outFeatures() floats; `prepared` is overwritten with `in` prepared for W.
void addProjectedStep(const Linear& W, const float* in, float* residual, float* scratch,
                      kernels::PreparedInput& prepared, ThreadPool& pool);

}  // namespace qx::runtime
