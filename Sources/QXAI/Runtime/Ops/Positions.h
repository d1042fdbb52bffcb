// Rotary positions of a prompt: consecutive for text, spread over a picture's grid for the
// tokens that stand for an image (the hybrid decoder's multimodal rotary).
//
//   auto positions = consecutivePositions(tokens.size(), seq.nextPosition);
//   auto positions = multimodalPositions(tokens, imageTokenId, {{gridHeight, gridWidth}}, 0);
//
// Pure functions.
#pragma once

#include "QXAI/Runtime/Models/Model.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qx::runtime {

// Positions start, start + 1, … with all three components equal.
std::vector<PositionId> consecutivePositions(size_t count, int32_t start = 0);

// Text tokens advance one position each (all three components equal); the `grids[i]` (merged
// height × width) image tokens of the i-th run of `imageTokenId` get t = s, h = s + row,
// w = s + col, s the position of the run's first token, and the text after an image continues
// at s + max(height, width). An image run whose length is not height × width is an Error.
struct ImageGrid {
    int height = 0, width = 0;
};
Result<std::vector<PositionId>> multimodalPositions(std::span<const int32_t> tokens, int32_t imageTokenId,
                                                    std::span<const ImageGrid> grids, int32_t start);

}  // namespace qx::runtime
