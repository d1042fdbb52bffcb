// attend() over every token against every other with bf16 allowed, in the argument order of the
// older call site (the Gemma vision tower's). New code calls attend() with .bf16 = true.
#pragma once

#include "QXAI/Runtime/Ops/Attention.h"

namespace qx::runtime {

inline void attendWhole(const float* q, const float* k, const float* v, int tokens, int heads, int kvHeads, int headDim,
                        float scale, float* out, ThreadPool& pool) {
    attend({.q = q,
            .k = k,
            .v = v,
            .out = out,
            .queries = tokens,
            .keys = tokens,
            .heads = heads,
            .kvHeads = kvHeads,
            .headDim = headDim,
            .scale = scale,
            .mask = {.causal = false},
            .bf16 = true},
           pool);
}

}  // namespace qx::runtime
