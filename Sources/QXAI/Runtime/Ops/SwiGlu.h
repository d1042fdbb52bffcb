// The SwiGLU feed-forward half of a decoder block with its residual:
//
//   x += down(silu(gate(h)) · up(h))
//
//   addSwiGlu(L.gate, L.up, L.down, h, rows, g, u, x, pool);              // a prompt chunk
//   addSwiGluStep(L.gate, L.up, L.down, h, x, g, u, scratch, prepared, pool);   // one token
//
// The step form runs the gate and up rows of a chunk side by side and gates them in the same
// chunk, on the decoding team; down adds its rows into x as they finish. Stateless.
#pragma once

#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/ThreadPool.h"

namespace qx::runtime {

// Over `rows` rows: `g` and `u` hold rows × intermediate; `h` is overwritten with down's output.
void addSwiGlu(const Linear& gate, const Linear& up, const Linear& down, float* h, int rows, float* g, float* u,
               float* x, ThreadPool& pool);

// One token: `g` and `u` take intermediate floats, `scratch` max(hidden, intermediate);
// `prepared` is overwritten.
void addSwiGluStep(const Linear& gate, const Linear& up, const Linear& down, const float* h, float* x, float* g,
                   float* u, float* scratch, kernels::PreparedInput& prepared, ThreadPool& pool);

}  // namespace qx::runtime
