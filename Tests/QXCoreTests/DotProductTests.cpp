/*
 * Checks the dot-product kernels against a plain sum in double precision, then the row-scoring
 * call and the CPU feature levels that decide which kernels may run. The kernels are called
 * directly where the machine supports them, and dot is checked on the same data.
 */
#include "QXCore/CpuFeatures.h"
#include "QXCore/DotProduct.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace qx::simd;

namespace {

TEST(DotProduct, EveryKernelAgreesWithPlainSumOnAllLengths) {
    // The fixed seed gives the same vectors on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1, 1);
    // Lengths around every block size, so each tail path runs; vectors sit at odd offsets so
    // no kernel may assume alignment.
    for (size_t count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 255, 256, 257, 1000}) {
        // For count 8, a takes elements 1 to 8 and b takes 10 to 17 of 19, so neither starts at
        // the head of the storage and one spare element follows each.
        std::vector<float> storage(2 * count + 3);
        for (float& f : storage) f = value(random);
        const float* a = storage.data() + 1;
        const float* b = storage.data() + count + 2;
        double expected = 0;
        for (size_t i = 0; i < count; ++i) expected += static_cast<double>(a[i]) * b[i];
        for (std::string_view kernel : {"scalar", "avx2", "avx512"}) {
            // Calling a kernel whose instructions the processor lacks would kill the test program,
            // so it is skipped.
            if (!kernels::supports(kernel)) continue;
            const float got = kernel == "scalar" ? kernels::scalar(a, b, count)
                              : kernel == "avx2" ? kernels::avx2(a, b, count)
                                                 : kernels::avx512(a, b, count);
            // Rounding errors add up with the length, so the tolerance grows too: 0.0001 for no
            // elements, about 0.1 for 1000.
            EXPECT_NEAR(got, expected, 1e-4 * (1 + count)) << kernel << " " << count;
        }
        EXPECT_NEAR(dot(a, b, count), expected, 1e-4 * (1 + count));
    }
    EXPECT_FALSE(kernelName().empty());
}

TEST(DotProduct, RowsAreScoredOneByOne) {
    const size_t count = 20;
    std::vector<float> rows(3 * count);
    std::vector<float> query(count, 1.0f);
    // Integer division gives the row number, so the rows hold 1, 2 and 3 throughout; against a
    // query of ones they sum to 20, 40 and 60.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i / count + 1);
    float out[3];
    dotRows(rows.data(), 3, count, query.data(), out);
    EXPECT_FLOAT_EQ(out[0], 20);
    EXPECT_FLOAT_EQ(out[1], 40);
    EXPECT_FLOAT_EQ(out[2], 60);
}

TEST(CpuFeatures, LevelsNestAndTheNameFollowsThem) {
    const qx::cpu::Features& f = qx::cpu::features();
    // Each line reads as "the first implies the second": a higher level may not be reported
    // without the one it builds on.
    EXPECT_TRUE(!f.avx512 || f.avx2);
    EXPECT_TRUE(!f.avx512vnni || f.avx512);
    EXPECT_TRUE(!f.avx512bf16 || f.avx512);
    const std::string_view name = qx::cpu::levelName();
    EXPECT_EQ(name, f.avx512 ? "avx512" : f.avx2 ? "avx2" : "scalar");
    // The chosen dot-product kernel never goes past what the features allow.
    EXPECT_TRUE(kernels::supports(kernelName()));
}

}  // namespace
