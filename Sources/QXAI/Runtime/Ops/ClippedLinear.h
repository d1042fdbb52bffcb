// A linear map whose input and output may be clamped to ranges stored beside it
// ("<name>.input_min" … "<name>.output_max", read only when the model's config says it uses
// clipped linears); the weights sit at "<name>.weight" or, when the map is wrapped, at
// "<name>.linear.weight". The vision tower of the Gemma embedding model is built of them.
//
//   ClippedLinear q;
//   loadClippedLinear(ledger, folder, "…self_attn.q_proj", hidden, width, clipped, q);
//   q.forward(x, rows, y, pool);
//
// Immutable after load; safe to share between threads.
#pragma once

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/ThreadPool.h"
#include "QXAI/Runtime/Weights/GemmaBlockWeights.h"

#include <limits>
#include <string>

namespace qx::runtime {

struct ClippedLinear {
    Linear linear;
    float inMin = -std::numeric_limits<float>::infinity(), inMax = std::numeric_limits<float>::infinity();
    float outMin = -std::numeric_limits<float>::infinity(), outMax = std::numeric_limits<float>::infinity();
    bool clipsInput = false, clipsOutput = false;

    void forward(const float* x, int rows, float* y, ThreadPool& pool) const;
    // The input within its bounds, as a copy (other maps read the same input unclamped).
    Buffer clampedInput(const float* x, int rows, ThreadPool& pool) const;
    // y clamped to the output bounds in place, when the map has them.
    void clampOutput(float* y, int rows, ThreadPool& pool) const;
};

// The map at `name` (in × out floats), with its bounds when `clipped`; every tensor read goes to
// the ledger.
Status loadClippedLinear(TensorLedger& ledger, const ModelFolder& folder, const std::string& name, int in, int out,
                         bool clipped, ClippedLinear& into);

}  // namespace qx::runtime
