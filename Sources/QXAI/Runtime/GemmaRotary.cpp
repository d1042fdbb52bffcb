/*
 * Rotates attention heads by token position. init fixes the frequencies, table turns them into
 * cosines and sines for a run of positions, and apply looks up each row's position there and
 * rotates all its heads through rotatePairs.
 */
#include "QXAI/Runtime/GemmaRotary.h"

#include <cmath>

namespace qx::runtime {

void GemmaRotary::init(int dim, const GemmaRope& rope) {
    headDim = dim;
    const int half = dim / 2;
    // The small addend keeps a product that lands just under a whole number from losing a pair.
    // For 512 values and partial 0.25, 64 of 256 pairs turn.
    const int turning = std::min(half, int(std::floor(rope.partial * half + 1e-9)));
    inverseFrequency.resize(size_t(turning));
    for (int j = 0; j < turning; ++j) inverseFrequency[size_t(j)] = std::pow(rope.theta, -2.0 * j / dim);
}

void rotatePairs(float* head, int half, int count, const float* cosSin) {
    for (int j = 0; j < count; ++j) {
        const float c = cosSin[2 * j], s = cosSin[2 * j + 1];
        // Both values are copied first, because each result needs both old ones.
        const float a = head[j], b = head[j + half];
        head[j] = a * c - b * s;
        head[j + half] = b * c + a * s;
    }
}

std::vector<float> GemmaRotary::table(int count) const {
    const size_t pairs = inverseFrequency.size();
    std::vector<float> out(size_t(count) * pairs * 2);
    for (int p = 0; p < count; ++p)
        for (size_t j = 0; j < pairs; ++j) {
            // The angle is formed in double, as float would lose precision at large positions.
            const double a = double(p) * inverseFrequency[j];
            out[(size_t(p) * pairs + j) * 2] = float(std::cos(a));
            out[(size_t(p) * pairs + j) * 2 + 1] = float(std::sin(a));
        }
    return out;
}

void GemmaRotary::apply(float* x, int rows, int heads, const PositionId* positions,
                        const std::vector<float>& angles) const {
    const size_t pairs = inverseFrequency.size();
    if (pairs == 0) return;
    for (int r = 0; r < rows; ++r) {
        // The table must come from this object and reach past the largest position used; the index
        // is not checked.
        const float* cosSin = angles.data() + size_t(positions[r].t) * pairs * 2;
        for (int h = 0; h < heads; ++h)
            rotatePairs(x + (size_t(r) * size_t(heads) + size_t(h)) * size_t(headDim), headDim / 2, int(pairs), cosSin);
    }
}

}  // namespace qx::runtime
