// The paths behind attend() (Attention.h), internal to the runtime: each computes every
// (query, head) row of call.out, output gate included.
#pragma once

#include "QXAI/Runtime/Ops/Attention.h"

#include <algorithm>
#include <cmath>

namespace qx::runtime::attention_paths {

// Keys a query at position `pos` may see, clipped to [0, keys).
inline void visibleKeys(const AttentionMask& mask, int pos, int keys, int& first, int& last) {
    first = 0;
    last = keys - 1;
    if (mask.causal) last = std::min(last, pos);
    if (mask.window > 0) {
        first = std::max(first, pos - mask.window);
        last = std::min(last, pos + mask.window);
    }
}

// The output gate on the finished row of query i, head h (nothing without gate rows).
inline void gateRow(const OutputGate& gate, int i, int h, float* o, int headDim) {
    if (!gate.rows) return;
    const float* g = gate.rows + size_t(i) * gate.tokenStride + size_t(h) * gate.headStride;
    for (int j = 0; j < headDim; ++j) o[j] *= 1.0f / (1.0f + std::exp(-g[j]));
}

// One query row at a time: a decoding step's single query per head.
void byRow(const AttentionCall& call, ThreadPool& pool);
// Panel products on the prefill micro-kernel, keys and values packed once per call.
void blocked(const AttentionCall& call, ThreadPool& pool);
// Whole attention in bf16 panels; false when the CPU or the head size does not allow it.
bool wholeBf16Available(int headDim);
void wholeBf16(const AttentionCall& call, ThreadPool& pool);

}  // namespace qx::runtime::attention_paths
