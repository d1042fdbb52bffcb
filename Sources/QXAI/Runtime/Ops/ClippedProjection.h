// Products of the vision tower's clipped maps that read one input (q/k/v, gate/up): y = x·Wᵀ
// for each, then each output clamped to its bounds.
//
//   projectClipped({{&q, qRows}, {&k, kRows}, {&v, vRows}}, h, patches, pool);
//
// bf16 maps without input bounds run together as one pool job over their 32-row tiles: bf16
// pair panels where the CPU multiplies bf16 (the weight pairs are already uint32 words in the
// file), float panels on other AVX-512 machines. A bf16 map with input bounds runs alone on its
// clamped copy of x; other maps, and inputs under four rows, go one by one the Linear way.
// Stateless.
#pragma once

#include "QXAI/Runtime/Ops/ClippedLinear.h"

#include <initializer_list>

namespace qx::runtime {

struct ClippedTarget {
    const ClippedLinear* map;
    float* y;
};

void projectClipped(std::initializer_list<ClippedTarget> targets, const float* x, int rows, ThreadPool& pool);

}  // namespace qx::runtime
