/*
 * Groups consecutive encoder inputs into passes by token count, then runs the passes side by side
 * or in turn. The plan's passPerThread flag links the two halves: it sets the least number of
 * passes and later picks how they run.
 */
#include "QXAI/Runtime/Ops/EncoderPasses.h"

#include <algorithm>
#include <mutex>

namespace qx::runtime {

EncoderPasses planEncoderPasses(std::span<const EncoderInput> inputs, unsigned threads, size_t passTokens) {
    EncoderPasses plan;
    if (inputs.empty()) return plan;
    plan.passPerThread = inputs.size() >= threads;
    size_t total = 0;
    for (const EncoderInput& in : inputs) total += in.tokens.size();
    // Four inputs of 100 tokens, 2 threads and passTokens 512 give 2 passes with target 200, so
    // the spans are [0, 2) and [2, 4).
    const size_t passes = std::min<size_t>(
        inputs.size(), std::max<size_t>(plan.passPerThread ? threads : 1, (total + passTokens - 1) / passTokens));
    const size_t target = (total + passes - 1) / passes;
    for (size_t first = 0; first < inputs.size();) {
        // The first input is taken whatever its size, so an oversized one still moves the loop on.
        size_t last = first + 1, tokens = inputs[first].tokens.size();
        while (last < inputs.size() && tokens + inputs[last].tokens.size() <= std::min(target, passTokens))
            tokens += inputs[last++].tokens.size();
        plan.spans.emplace_back(first, last);
        first = last;
    }
    return plan;
}

Status runEncoderPasses(const EncoderPasses& passes, ThreadPool& pool,
                        const std::function<Status(size_t first, size_t last)>& run) {
    std::mutex failureMutex;
    Status failure;
    const auto one = [&](size_t p) {
        // A failure doesn't stop the other passes; when several fail, the one stored last is
        // returned.
        if (auto s = run(passes.spans[p].first, passes.spans[p].second); !s) {
            std::lock_guard lock(failureMutex);
            failure = s;
        }
    };
    if (!passes.passPerThread || passes.spans.size() == 1)
        for (size_t p = 0; p < passes.spans.size(); ++p) one(p);
    else
        pool.parallelFor(passes.spans.size(), 1, [&](size_t b, size_t e) {
            for (size_t p = b; p < e; ++p) one(p);
        });
    return failure;
}

}  // namespace qx::runtime
