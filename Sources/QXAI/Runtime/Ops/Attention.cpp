/*
 * Sends each attention call down one of three paths: bf16 panels for permitted whole attention,
 * row by row below 8 queries, blocked panel products for the rest.
 */
#include "QXAI/Runtime/Ops/Attention.h"

#include "QXAI/Runtime/Ops/AttentionPaths.h"

namespace qx::runtime {

void attend(const AttentionCall& call, ThreadPool& pool) {
    using namespace attention_paths;
    const AttentionMask& m = call.mask;
    const bool whole = !m.causal && m.window <= 0 && m.queryOffset == 0 && call.queries == call.keys;
    if (call.bf16 && whole && wholeBf16Available(call.headDim)) return wholeBf16(call, pool);
    if (call.queries < 8) return byRow(call, pool);
    blocked(call, pool);
}

}  // namespace qx::runtime
