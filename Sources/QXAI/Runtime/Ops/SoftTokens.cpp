/*
 * Shrinks a patch grid into fewer averaged rows and optionally shifts and scales their columns in
 * place.
 */
#include "QXAI/Runtime/Ops/SoftTokens.h"

namespace qx::runtime {

std::vector<float> poolPatchBlocks(const float* x, const RasterGrid& grid, int block, float scale, int width) {
    const int across = grid.columns / block, tokens = across * (grid.rows / block);
    const size_t w = size_t(width);
    std::vector<float> pooled(size_t(tokens) * w, 0.0f);
    for (int t = 0; t < grid.count(); ++t) {
        // Assumes both grid sides are multiples of block. With 6 columns and block 3, the patch at
        // row 4, column 5 lands in token 1 · 2 + 1 = 3.
        float* sum = pooled.data() + size_t((grid.rowOf(t) / block) * across + grid.columnOf(t) / block) * w;
        for (size_t j = 0; j < w; ++j) sum[j] += x[size_t(t) * w + j];
    }
    const float factor = scale / float(block * block);
    for (float& value : pooled) value *= factor;
    return pooled;
}

void standardizeRows(float* rows, int count, int width, const float* bias, const float* scale) {
    for (int t = 0; t < count; ++t)
        for (int j = 0; j < width; ++j) {
            float& value = rows[size_t(t) * size_t(width) + size_t(j)];
            value = (value - bias[j]) * scale[j];
        }
}

}  // namespace qx::runtime
