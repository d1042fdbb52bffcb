/*
 * Gives every prompt token a three-part rotary position. Text moves all three parts together from
 * a running counter; each image run is matched with the next grid in order.
 */
#include "QXAI/Runtime/Ops/Positions.h"

#include <algorithm>

namespace qx::runtime {

std::vector<PositionId> consecutivePositions(size_t count, int32_t start) {
    std::vector<PositionId> out(count);
    for (size_t i = 0; i < count; ++i) {
        const int32_t p = start + int32_t(i);
        out[i] = {p, p, p};
    }
    return out;
}

Result<std::vector<PositionId>> multimodalPositions(std::span<const int32_t> tokens, int32_t imageTokenId,
                                                    std::span<const ImageGrid> grids, int32_t start) {
    std::vector<PositionId> out;
    out.reserve(tokens.size());
    int32_t p = start;
    size_t image = 0;
    for (size_t i = 0; i < tokens.size();) {
        if (tokens[i] != imageTokenId) {
            out.push_back({p, p, p});
            ++p;
            ++i;
            continue;
        }
        // A run is the longest unbroken stretch of image tokens, so two images with no other token
        // between them count as one run and fail the size check.
        size_t run = 0;
        while (i + run < tokens.size() && tokens[i + run] == imageTokenId) ++run;
        if (image >= grids.size() || size_t(grids[image].height) * size_t(grids[image].width) != run)
            return Error("Segnaposto dell'immagine non corrispondenti");
        const ImageGrid grid = grids[image++];
        for (int r = 0; r < grid.height; ++r)
            for (int c = 0; c < grid.width; ++c) out.push_back({p, p + r, p + c});
        // A 2 × 3 grid at p = 5 gives h 5 to 6 and w 5 to 7, so text resumes at 8, past every
        // position used.
        p += std::max(grid.height, grid.width);
        i += run;
    }
    return out;
}

}  // namespace qx::runtime
