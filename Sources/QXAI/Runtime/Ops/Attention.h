// Scaled dot-product attention, the one entry every architecture and tower calls: a decoding
// token against its cache, a prompt chunk under a causal mask, an encoder's text with a sliding
// window, the patches of a picture all against all.
//
//   attend({.q = q, .k = keys, .v = values, .out = att,
//           .queries = n, .keys = past + n, .heads = 16, .kvHeads = 4, .headDim = 256,
//           .scale = 1 / sqrt(256.0f),
//           .mask = {.causal = true, .queryOffset = past},
//           .gate = {.rows = qg + 256, .tokenStride = 8192, .headStride = 512}},
//          pool);
//
// q: [queries][heads][headDim]; k, v: [keys][kvHeads][headDim]; out like q. Grouped heads share
// kv head h / (heads / kvHeads). The path is chosen inside: row by row for a few queries (a
// decoding step), panel products on the prefill micro-kernel for many, and, when the caller
// allows bf16 and the CPU multiplies bf16 pairs, bf16 panels for whole attention.
// Stateless; the work is split over `pool`.
#pragma once

#include "QXAI/Runtime/ThreadPool.h"

#include <cstddef>

namespace qx::runtime {

// Query row i may see key j when: j ≤ queryOffset + i (causal), and |queryOffset + i − j| ≤
// window (window > 0).
struct AttentionMask {
    bool causal = true;
    int queryOffset = 0;  // position of query row 0 among the keys
    int window = 0;
};

// out row (t, h) ← out row · sigmoid(gate row (t, h)), the gate row starting at
// rows + t·tokenStride + h·headStride. No rows: no gate.
struct OutputGate {
    const float* rows = nullptr;
    size_t tokenStride = 0, headStride = 0;
};

struct AttentionCall {
    const float* q = nullptr;
    const float* k = nullptr;
    const float* v = nullptr;
    float* out = nullptr;
    int queries = 0, keys = 0, heads = 0, kvHeads = 0, headDim = 0;
    float scale = 1.0f;
    AttentionMask mask;
    OutputGate gate;
    // Whole attention (no mask, as many queries as keys) may round q, k, scores and v to bf16
    // with f32 sums, where the CPU has AVX-512 BF16: the vision towers' thousands of patches.
    // Relative error about 1e-2; off, every CPU gives the f32 result.
    bool bf16 = false;
};

void attend(const AttentionCall& call, ThreadPool& pool);

}  // namespace qx::runtime
