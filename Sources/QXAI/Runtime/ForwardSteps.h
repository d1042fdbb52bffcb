// What every decoder's forward() does around its own layers: check the call (tokens inside the
// vocabulary, positions matching the tokens, injected rows inside the span, a sequence of this
// model), fill in consecutive positions when none are given, run the tokens in steps of at
// most kPrefillStep, and advance the sequence's next position past the highest one used.
//
//   return forwardInSteps(seq, layers.size(), vocab, tokens, positions, injected, logits,
//                         [&](auto stepTokens, auto stepPositions, int offset, float* last) { ... });
//
// A free function over the caller's data: thread-safe as far as the step function is.
#pragma once

#include "QXAI/Runtime/Model.h"

#include <functional>

namespace qx::runtime {

inline constexpr int kPrefillStep = 512;  // tokens per pass while reading a prompt

// One step: `offset` is the index of its first token within the whole call; `lastLogits` is
// set on the last step only.
using ForwardStep = std::function<Status(std::span<const int32_t> tokens, std::span<const PositionId> positions,
                                         int offset, float* lastLogits)>;

Status forwardInSteps(Sequence& seq, size_t layerCount, int vocabularyRows, std::span<const int32_t> tokens,
                      std::span<const PositionId> positions, const InjectedEmbeddings* injected, float* lastLogits,
                      const ForwardStep& step);

}  // namespace qx::runtime
