/*
 * Normalises each row on its own to zero mean and unit variance before applying the learned scale
 * and shift.
 */
#include "QXAI/Runtime/Ops/LayerNorm.h"

#include <cmath>
#include <cstddef>

namespace qx::runtime {

void layerNorm(const float* x, float* out, int rows, int width, const float* weight, const float* bias, float eps,
               ThreadPool& pool) {
    pool.parallelFor(size_t(rows), 16, [&](size_t r0, size_t r1) {
        for (size_t r = r0; r < r1; ++r) {
            const float* xr = x + r * size_t(width);
            float* o = out + r * size_t(width);
            double mean = 0.0;
            for (int i = 0; i < width; ++i) mean += xr[i];
            mean /= width;
            double var = 0.0;
            for (int i = 0; i < width; ++i) var += (xr[i] - mean) * (xr[i] - mean);
            // Here eps keeps a constant row, whose variance is 0, from dividing by zero.
            const float inv = float(1.0 / std::sqrt(var / width + double(eps)));
            // Mean and variance are complete before the first write, which is what lets out alias
            // x.
            for (int i = 0; i < width; ++i) o[i] = float(xr[i] - mean) * inv * weight[i] + bias[i];
        }
    });
}

}  // namespace qx::runtime
