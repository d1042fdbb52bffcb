/*
 * Cuts an image into flattened patches and gives each patch its grid cell, both in the same raster
 * order, so that position t belongs to the t-th patch written.
 */
#include "QXAI/Runtime/Ops/PatchRows.h"

namespace qx::runtime {

std::vector<PositionId> RasterGrid::positions() const {
    std::vector<PositionId> out(static_cast<size_t>(count()));
    for (int t = 0; t < count(); ++t) out[size_t(t)] = {0, rowOf(t), columnOf(t)};
    return out;
}

void rasterPatches(const RgbImage& image, int patch, const RasterGrid& grid, float* out) {
    for (int py = 0; py < grid.rows; ++py)
        for (int px = 0; px < grid.columns; ++px)
            for (int y = 0; y < patch; ++y) {
                // A patch's pixel rows are not contiguous in the image, so each gets its own
                // offset: with patch 16, the second patch starts at byte 48.
                const uint8_t* src =
                    image.pixels.data() + (size_t(py * patch + y) * size_t(image.width) + size_t(px * patch)) * 3;
                for (int i = 0; i < 3 * patch; ++i) *out++ = 2.0f * (float(src[i]) / 255.0f - 0.5f);
            }
}

}  // namespace qx::runtime
