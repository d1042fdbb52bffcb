// How a batch of encoder inputs is split into forward passes, and how the passes run.
//
//   const EncoderPasses passes = planEncoderPasses(inputs, pool.size(), kPassTokens);
//   return runEncoderPasses(passes, pool, [&](size_t first, size_t last) { return forward(first, last); });
//
// Consecutive inputs form passes of about equal tokens, at most one per thread and at most
// `passTokens` each (a longer input runs alone). With fewer inputs than threads, passes of one
// would leave threads idle: they form as few passes as `passTokens` allows, and each spreads its
// steps over the pool. Stateless.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace qx::runtime {

struct EncoderPasses {
    std::vector<std::pair<size_t, size_t>> spans;  // [first, last) inputs of each pass
    bool passPerThread = false;                    // passes side by side, each on one thread
};

EncoderPasses planEncoderPasses(std::span<const EncoderInput> inputs, unsigned threads, size_t passTokens);

// Calls run(first, last) for every pass: side by side, each on one thread from start to end (no
// barrier per step, so a preempted thread delays only its own pass, and threads that finish early
// claim the next), or one after the other. Every pass runs; a failure of any is the result.
Status runEncoderPasses(const EncoderPasses& passes, ThreadPool& pool,
                        const std::function<Status(size_t first, size_t last)>& run);

}  // namespace qx::runtime
