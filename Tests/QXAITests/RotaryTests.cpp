// Rotary positions: each mode turns exactly the values its position components own, the
// rotate-half pairs follow the textbook formula, and the precomputed tables give what the
// row-by-row angles give.
#include "QXAI/Runtime/Ops/Rotary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>
#include <string>

using namespace qx::runtime;

namespace {

std::vector<float> ramp(int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = 0.5f + 0.25f * float(i);
    return v;
}

std::set<int> turnedBy(const Rotary& rotary, PositionId position) {
    std::vector<float> head = ramp(rotary.headDim());
    const std::vector<float> before = head;
    rotary.apply(head.data(), 1, 1, &position);
    std::set<int> changed;
    for (int i = 0; i < rotary.headDim(); ++i)
        if (head[size_t(i)] != before[size_t(i)]) changed.insert(i);
    return changed;
}

TEST(Rotary, HalfModeTurnsRotateHalfPairsOnTheFirstDimensionsOnly) {
    const int D = 12, dims = 8, p = 7;
    const double theta = 500.0;
    const Rotary rotary = Rotary::half(D, dims, theta);
    std::vector<float> head = ramp(D);
    const std::vector<float> x = head;
    const PositionId position{p, p, p};
    rotary.apply(head.data(), 1, 1, &position);
    for (int j = 0; j < dims / 2; ++j) {
        const double a = p * std::pow(theta, -2.0 * j / dims);
        EXPECT_NEAR(head[size_t(j)], x[size_t(j)] * std::cos(a) - x[size_t(j + dims / 2)] * std::sin(a), 1e-5);
        EXPECT_NEAR(head[size_t(j + dims / 2)], x[size_t(j + dims / 2)] * std::cos(a) + x[size_t(j)] * std::sin(a),
                    1e-5);
    }
    for (int i = dims; i < D; ++i) EXPECT_EQ(head[size_t(i)], x[size_t(i)]);
}

TEST(Rotary, EachModeTurnsOnlyThePairsOfItsComponents) {
    const double theta = 100.0;
    struct Case {
        std::string name;
        Rotary rotary;
        PositionId position;
        std::set<int> turned;
    };
    const Case cases[] = {
        // Pairs (j, j + 4); only the first half of them turn.
        {"proportional", Rotary::proportional(8, 0.5, theta), {1, 1, 1}, {0, 1, 4, 5}},
        {"proportional, whole head", Rotary::proportional(8, 1.0, theta), {1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7}},
        // First half by the column (w), second by the row (h), each as pairs two apart.
        {"plane halves, column", Rotary::planeHalves(8, theta), {0, 0, 1}, {0, 1, 2, 3}},
        {"plane halves, row", Rotary::planeHalves(8, theta), {0, 1, 0}, {4, 5, 6, 7}},
        // Pairs (j, j + 4): the first two by the row, the next two by the column.
        {"plane quarters, row", Rotary::planeQuarters(8, theta), {0, 1, 0}, {0, 1, 4, 5}},
        {"plane quarters, column", Rotary::planeQuarters(8, theta), {0, 0, 1}, {2, 3, 6, 7}},
        // Six pairs (j, j + 6) in sections of two: time, height, width.
        {"sections, time", Rotary::multimodal(12, 12, theta, {2, 2, 2}, false), {1, 0, 0}, {0, 1, 6, 7}},
        {"sections, height", Rotary::multimodal(12, 12, theta, {2, 2, 2}, false), {0, 1, 0}, {2, 3, 8, 9}},
        {"sections, width", Rotary::multimodal(12, 12, theta, {2, 2, 2}, false), {0, 0, 1}, {4, 5, 10, 11}},
        // Interleaved: height takes pairs 1 and 4, width 2 and 5, time the rest.
        {"interleaved, time", Rotary::multimodal(12, 12, theta, {2, 2, 2}, true), {1, 0, 0}, {0, 3, 6, 9}},
        {"interleaved, height", Rotary::multimodal(12, 12, theta, {2, 2, 2}, true), {0, 1, 0}, {1, 4, 7, 10}},
        {"interleaved, width", Rotary::multimodal(12, 12, theta, {2, 2, 2}, true), {0, 0, 1}, {2, 5, 8, 11}},
    };
    for (const Case& c : cases) EXPECT_EQ(turnedBy(c.rotary, c.position), c.turned) << c.name;
}

TEST(Rotary, TablesGiveWhatRowByRowAnglesGiveAndLengthsStay) {
    const int D = 16, heads = 3, rows = 5;
    for (const Rotary& rotary : {Rotary::half(D, D, 1e4), Rotary::proportional(D, 0.25, 1e6),
                                 Rotary::multimodal(D, 12, 1e4, {2, 2, 2}, true), Rotary::planeHalves(D, 100.0)}) {
        std::vector<PositionId> positions;
        for (int r = 0; r < rows; ++r) positions.push_back({r, r, r});
        const std::vector<float> x = ramp(rows * heads * D);
        std::vector<float> direct = x, tabled = x, indexed = x;
        rotary.apply(direct.data(), rows, heads, positions.data());
        rotary.apply(tabled.data(), rows, heads, rotary.table(positions.data(), rows).data());
        rotary.applyAt(indexed.data(), rows, heads, positions.data(), rotary.consecutiveTable(rows + 2).data());
        EXPECT_EQ(direct, tabled);
        EXPECT_EQ(direct, indexed);
        for (int r = 0; r < rows * heads; ++r) {
            auto norm = [&](const std::vector<float>& v) {
                return std::inner_product(v.begin() + r * D, v.begin() + (r + 1) * D, v.begin() + r * D, 0.0);
            };
            EXPECT_NEAR(norm(direct), norm(x), 1e-4 * norm(x));
        }
    }
}

}  // namespace
