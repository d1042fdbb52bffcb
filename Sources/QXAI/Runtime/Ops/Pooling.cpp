/*
 * Averages token rows into one vector and scales a vector to unit length in place. The mean
 * divides by the row count, so it needs at least one row.
 */
#include "QXAI/Runtime/Ops/Pooling.h"

#include <cmath>
#include <cstddef>

namespace qx::runtime {

std::vector<float> meanOfRows(const float* x, int rows, int width) {
    std::vector<float> pooled(size_t(width), 0.0f);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < width; ++j) pooled[size_t(j)] += x[size_t(i) * size_t(width) + size_t(j)];
    for (float& p : pooled) p /= float(rows);
    return pooled;
}

void l2Normalize(std::vector<float>& v) {
    double ss = 0.0;
    for (float x : v) ss += double(x) * double(x);
    // Dividing by a zero length would turn the entries into NaN.
    if (ss <= 0.0) return;
    const float inv = float(1.0 / std::sqrt(ss));
    for (float& x : v) x *= inv;
}

}  // namespace qx::runtime
