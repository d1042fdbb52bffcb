/*
 * Each chunk of rows is normed in place and then folded straight into the matching rows of x, so
 * the sum reads h only after its norm.
 */
#include "QXAI/Runtime/Ops/NormedResidual.h"

#include "QXAI/Runtime/Ops/RmsNorm.h"

namespace qx::runtime {

void addNormedResidual(float* x, float* h, int rows, int width, const float* weight, float eps, float scale,
                       ThreadPool& pool) {
    pool.parallelFor(size_t(rows), 16, [&](size_t b, size_t e) {
        rmsNorm(h + b * size_t(width), h + b * size_t(width), int(e - b), width, weight, 0.0f, eps);
        for (size_t i = b * size_t(width); i < e * size_t(width); ++i) x[i] = (x[i] + h[i]) * scale;
    });
}

}  // namespace qx::runtime
