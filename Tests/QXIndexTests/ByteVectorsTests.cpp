#include "QXIndex/ByteVectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using qx::ByteVector;

namespace {

std::vector<float> unitVector(std::mt19937& random, size_t dimensions) {
    std::normal_distribution<float> normal;
    std::vector<float> v(dimensions);
    float norm = 0;
    for (float& x : v) {
        x = normal(random);
        norm += x * x;
    }
    for (float& x : v) x /= std::sqrt(norm);
    return v;
}

double floatDot(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(a[i]) * b[i];
    return sum;
}

}  // namespace

// Similarity of unit vectors (the models' embeddings) stays within a few thousandths of the
// float one (short vectors, their few dimensions each large, err the most), at every length the kernel's lanes and its tail cover.
TEST(ByteVectors, DotStaysCloseToTheFloatOne) {
    std::mt19937 random(7);
    for (const size_t dimensions : {1u, 7u, 16u, 17u, 256u, 384u, 512u, 771u}) {
        double worst = 0;
        for (int trial = 0; trial < 200; ++trial) {
            const std::vector<float> stored = unitVector(random, dimensions);
            const std::vector<float> query = unitVector(random, dimensions);
            const ByteVector bytes = ByteVector::of(stored);
            ASSERT_EQ(bytes.values.size(), dimensions);
            const float got = ByteVector::dot(bytes.scale, bytes.values.data(), query.data(), dimensions);
            worst = std::max(worst, std::fabs(got - floatDot(stored, query)));
        }
        EXPECT_LT(worst, 0.006) << dimensions << " dimensions";
    }
    // A vector with itself: the largest magnitude is kept exactly, so cosine 1 stays near 1.
    const std::vector<float> v = unitVector(random, 384);
    const ByteVector bytes = ByteVector::of(v);
    EXPECT_NEAR(ByteVector::dot(bytes.scale, bytes.values.data(), v.data(), v.size()), 1.0, 0.002);
}

// Stored vectors come from files and models: zeros, NaN and infinities must neither crash nor
// turn every score into NaN.
TEST(ByteVectors, UnusualValuesScoreAsNothingRatherThanPoison) {
    const std::vector<float> query{0.5f, 0.5f, 0.5f, 0.5f};
    struct Case {
        std::vector<float> stored;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& c : std::vector<Case>{{{0, 0, 0, 0}, 0.0f},
                                           {{nan, nan, nan, nan}, 0.0f},
                                           {{nan, 1.0f, -inf, 1.0f}, 1.0f},
                                           {{-1.0f, 0, 0, 0}, -0.5f},
                                           {{}, 0.0f}}) {
        const ByteVector bytes = ByteVector::of(c.stored);
        const float got = ByteVector::dot(bytes.scale, bytes.values.data(), query.data(), c.stored.size());
        EXPECT_TRUE(std::isfinite(got));
        EXPECT_NEAR(got, c.expected, 1e-6);
        for (const int8_t b : bytes.values) EXPECT_GE(b, -127);
    }
}
