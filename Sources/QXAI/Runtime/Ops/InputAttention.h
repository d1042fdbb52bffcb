// Attention within each input of a batch laid end to end (a TokenRun): input s's rows
// [offsets[s], offsets[s + 1]) of q, k and v attend only to each other, bidirectionally, with
// scale 1 and an optional symmetric window.
//
//   attendWithinInputs({q, k, v, heads, kvHeads, headDim}, run.offsets, window, att, pool, inner);
//
// Many inputs take one input per thread of `pool`; a single input spreads its heads over `inner`
// (the pool, or one without workers for a few tokens, where a hand-off costs more than the
// work). Stateless.
#pragma once

#include "QXAI/Runtime/Ops/HeadNorms.h"

#include <span>

namespace qx::runtime {

void attendWithinInputs(const AttentionRows& rows, std::span<const int> offsets, int window, float* out,
                        ThreadPool& pool, ThreadPool& inner);

}  // namespace qx::runtime
