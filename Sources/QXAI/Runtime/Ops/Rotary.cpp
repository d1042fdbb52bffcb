/*
 * Builds rotary tables and turns attention heads with them. The factories lay out groups of pairs
 * and give each pair a frequency and a position component; angles() turns those into cos and sin
 * values, and rotate() reads them back in the same pair order. The apply forms differ only in
 * where a row's angles come from: its own table row, a row looked up by position, or a fresh
 * computation.
 */
#include "QXAI/Runtime/Ops/Rotary.h"

#include <algorithm>
#include <cmath>

namespace qx::runtime {

void Rotary::addGroup(int offset, int half, int count) {
    // The group's first pair is the pair count before the resize, so this push has to come first.
    // New pairs follow the time component until a factory changes them.
    groups_.push_back({offset, half, int(inverseFrequency_.size()), count});
    inverseFrequency_.resize(inverseFrequency_.size() + size_t(count));
    component_.resize(component_.size() + size_t(count), time);
}

Rotary Rotary::half(int headDim, int rotaryDims, double theta) {
    // With every pair in the first section, none reaches height or width, so only the position's t
    // matters.
    return multimodal(headDim, rotaryDims, theta, {rotaryDims / 2, 0, 0}, false);
}

Rotary Rotary::proportional(int headDim, double partial, double theta) {
    Rotary r;
    r.headDim_ = headDim;
    const int half = headDim / 2;
    // The small addend keeps a product just under a whole number from losing a pair: 0.29 · 100
    // comes out slightly below 29 in double, yet must floor to 29. The clamp keeps the pairs
    // inside the head.
    r.addGroup(0, half, std::clamp(int(std::floor(partial * half + 1e-9)), 0, half));
    // The exponent is divided by the full head size, not by the turning part, so a smaller partial
    // drops the later pairs without changing the frequencies of those kept.
    for (int j = 0; j < r.pairs(); ++j) r.inverseFrequency_[size_t(j)] = std::pow(theta, -2.0 * j / headDim);
    return r;
}

Rotary Rotary::multimodal(int headDim, int rotaryDims, double theta, std::array<int, 3> sections, bool interleaved) {
    Rotary r;
    r.headDim_ = headDim;
    const int pairs = rotaryDims / 2;
    r.addGroup(0, pairs, pairs);
    for (int j = 0; j < pairs; ++j) {
        r.inverseFrequency_[size_t(j)] = std::pow(theta, -2.0 * j / rotaryDims);
        uint8_t& component = r.component_[size_t(j)];
        // With 64 pairs and sections 24, 20, 20, height takes 1 to 58 in steps of 3, width 2 to
        // 59, and time keeps the remaining 24, including 60 to 63.
        if (interleaved) {
            if (j % 3 == 1 && j < 3 * sections[1])
                component = height;
            else if (j % 3 == 2 && j < 3 * sections[2])
                component = width;
        } else if (j >= sections[0]) {
            // Whatever lies beyond the first two sections goes to width; sections[2] is not read
            // here.
            component = j < sections[0] + sections[1] ? height : width;
        }
    }
    return r;
}

Rotary Rotary::planeHalves(int headDim, double theta) {
    Rotary r;
    r.headDim_ = headDim;
    const int quarter = headDim / 4;
    // For a head of 64, the first group pairs 0–15 with 16–31 and the second 32–47 with 48–63;
    // both use the same 16 frequencies.
    r.addGroup(0, quarter, quarter);
    r.addGroup(headDim / 2, quarter, quarter);
    for (int j = 0; j < quarter; ++j) {
        const double inverse = std::pow(theta, -2.0 * j / (headDim / 2));
        r.inverseFrequency_[size_t(j)] = r.inverseFrequency_[size_t(quarter + j)] = inverse;
        r.component_[size_t(j)] = width;
        r.component_[size_t(quarter + j)] = height;
    }
    return r;
}

Rotary Rotary::planeQuarters(int headDim, double theta) {
    Rotary r;
    r.headDim_ = headDim;
    const int quarter = headDim / 4, half = headDim / 2;
    // A head under 4 wide gets no pairs, which also keeps the modulo by quarter below from
    // dividing by zero.
    r.addGroup(0, half, quarter > 0 ? half : 0);
    for (int j = 0; j < r.pairs(); ++j) {
        r.inverseFrequency_[size_t(j)] = std::pow(theta, -2.0 * (j % quarter) / (2.0 * quarter));
        r.component_[size_t(j)] = j < quarter ? height : width;
    }
    return r;
}

void Rotary::angles(const PositionId& position, float* cosSin) const {
    const int32_t p[3] = {position.t, position.h, position.w};
    for (size_t j = 0; j < inverseFrequency_.size(); ++j) {
        // The angle stays in double until after cos and sin, so large positions do not lose
        // precision in the product.
        const double a = double(p[component_[j]]) * inverseFrequency_[j];
        cosSin[2 * j] = float(std::cos(a));
        cosSin[2 * j + 1] = float(std::sin(a));
    }
}

std::vector<float> Rotary::table(const PositionId* positions, int count) const {
    const size_t row = 2 * inverseFrequency_.size();
    std::vector<float> out(size_t(count) * row);
    for (int i = 0; i < count; ++i) angles(positions[i], out.data() + size_t(i) * row);
    return out;
}

std::vector<float> Rotary::consecutiveTable(int count) const {
    std::vector<PositionId> positions(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) positions[size_t(i)] = {i, i, i};
    return table(positions.data(), count);
}

void Rotary::rotate(float* head, const float* cosSin) const {
    for (const Group& g : groups_) {
        float* lo = head + g.offset;
        float* hi = lo + g.half;
        const float* cs = cosSin + 2 * size_t(g.firstPair);
        for (int j = 0; j < g.count; ++j) {
            const float c = cs[2 * j], s = cs[2 * j + 1];
            // Both values are copied first because each output needs both inputs. Dimensions
            // outside the groups are left as they are.
            const float a = lo[j], b = hi[j];
            lo[j] = a * c - b * s;
            hi[j] = b * c + a * s;
        }
    }
}

void Rotary::apply(float* x, int rows, int heads, const float* table) const {
    const size_t row = 2 * inverseFrequency_.size();
    if (row == 0) return;
    for (int r = 0; r < rows; ++r)
        for (int h = 0; h < heads; ++h)
            rotate(x + (size_t(r) * size_t(heads) + size_t(h)) * size_t(headDim_), table + size_t(r) * row);
}

// Each t must be a valid row index of the table; h and w are ignored.
void Rotary::applyAt(float* x, int rows, int heads, const PositionId* positions, const float* table) const {
    const size_t row = 2 * inverseFrequency_.size();
    if (row == 0) return;
    for (int r = 0; r < rows; ++r)
        for (int h = 0; h < heads; ++h)
            rotate(x + (size_t(r) * size_t(heads) + size_t(h)) * size_t(headDim_),
                   table + size_t(positions[r].t) * row);
}

void Rotary::apply(float* x, int rows, int heads, const PositionId* positions) const {
    // Kept per thread so that repeated calls reuse the storage and concurrent callers do not share
    // it.
    thread_local std::vector<float> cosSin;
    cosSin.resize(2 * inverseFrequency_.size());
    if (cosSin.empty()) return;
    for (int r = 0; r < rows; ++r) {
        angles(positions[r], cosSin.data());
        for (int h = 0; h < heads; ++h)
            rotate(x + (size_t(r) * size_t(heads) + size_t(h)) * size_t(headDim_), cosSin.data());
    }
}

}  // namespace qx::runtime
