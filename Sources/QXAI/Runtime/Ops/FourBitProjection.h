// Products of the embedding encoder's matrices that read one input (q/k/v, gate/up): y = x·Wᵀ
// for each, in as few pool jobs as the path allows.
//
//   projectFourBit({{&q, qRows}, {&k, kRows}, {&v, vRows}}, h, tokens, pool);
//
// Up to kFewTokenRows tokens, each 4-bit weight row is unpacked once and multiplied with every
// token (bf16 pairs where the CPU has them, float rows from a table on other AVX-512 machines),
// in one pool job over the stacked rows of all the matrices; more tokens, one job over the 32-row
// tiles of all of them (bf16 pair panels, or float panels). Other matrices (float, biased, other
// widths) go one by one the Linear way. Stateless; callers run one product at a time per pool.
#pragma once

#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <initializer_list>

namespace qx::runtime {

// Up to this many tokens, 4-bit products multiply each unpacked weight row with every token
// instead of building panels (a query reads its weights once).
inline constexpr int kFewTokenRows = 32;

void projectFourBit(std::initializer_list<Linear::Target> targets, const float* x, int tokens, ThreadPool& pool);

}  // namespace qx::runtime
