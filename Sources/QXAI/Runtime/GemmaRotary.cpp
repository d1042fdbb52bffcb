#include "QXAI/Runtime/GemmaRotary.h"

#include <cmath>

namespace qx::runtime {

void GemmaRotary::init(int dim, const GemmaRope& rope) {
    headDim = dim;
    const int half = dim / 2;
    const int turning = std::min(half, int(std::floor(rope.partial * half + 1e-9)));
    inverseFrequency.resize(size_t(turning));
    for (int j = 0; j < turning; ++j) inverseFrequency[size_t(j)] = std::pow(rope.theta, -2.0 * j / dim);
}

void rotatePairs(float* head, int half, int count, const float* cosSin) {
    for (int j = 0; j < count; ++j) {
        const float c = cosSin[2 * j], s = cosSin[2 * j + 1];
        const float a = head[j], b = head[j + half];
        head[j] = a * c - b * s;
        head[j + half] = b * c + a * s;
    }
}

void GemmaRotary::apply(float* x, int rows, int heads, const PositionId* positions) const {
    const int count = int(inverseFrequency.size());
    if (count == 0) return;
    std::vector<float> cosSin(size_t(2 * count));
    for (int r = 0; r < rows; ++r) {
        for (int j = 0; j < count; ++j) {
            const double a = double(positions[r].t) * inverseFrequency[size_t(j)];
            cosSin[size_t(2 * j)] = float(std::cos(a));
            cosSin[size_t(2 * j + 1)] = float(std::sin(a));
        }
        for (int h = 0; h < heads; ++h)
            rotatePairs(x + (size_t(r) * size_t(heads) + size_t(h)) * size_t(headDim), headDim / 2, count, cosSin.data());
    }
}

}  // namespace qx::runtime
