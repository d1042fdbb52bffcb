// Several encoder inputs as one run of token rows, one input after another: what lets every
// matrix product of a pass see all their tokens while each input still attends only to itself.
//
//   if (auto s = checkEncoderInputs(inputs, vocabulary, maxTokens); !s) return s.error();
//   const TokenRun run(inputs);
//   embedTokenRun(embedding, inputs, run, std::sqrt(float(hidden)), x);   // run.rows() rows
//
// Plain values and functions on the calling thread.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Ops/Linear.h"

#include <span>
#include <vector>

namespace qx::runtime {

struct TokenRun {
    explicit TokenRun(std::span<const EncoderInput> inputs);

    std::vector<int> offsets{0};        // input s holds rows [offsets[s], offsets[s + 1])
    std::vector<PositionId> positions;  // each row's position within its own input
    int longest = 0;                    // tokens of the longest input

    int rows() const { return offsets.back(); }
    size_t inputs() const { return offsets.size() - 1; }
};

// Refuses the whole batch for an empty input, one longer than `maxTokens`, a token outside
// [0, vocabulary), or injected rows reaching outside their input.
Status checkEncoderInputs(std::span<const EncoderInput> inputs, int vocabulary, int maxTokens);

// Each row's token embedding times `scale`, or, where the input's injected span covers the token,
// its injected row as it is (already in the model's scale). Rows are table.inFeatures() wide.
void embedTokenRun(const Linear& table, std::span<const EncoderInput> inputs, const TokenRun& run, float scale,
                   float* x);

}  // namespace qx::runtime
