// attend() on every path it chooses (a decoding row, a few rows, panel products for many) and
// every instruction set, against softmax attention summed in double.
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Ops/Attention.h"
#include "QXAI/Runtime/ThreadPool.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace qx::runtime;

namespace {

// Shapes of one attend() call: q holds queries x heads x headDim floats, k and v hold keys x
// kvHeads x headDim. heads must be a multiple of kvHeads, because consecutive heads share one
// key/value head in equal groups.
struct Case {
    const char* name;
    int queries, keys, heads, kvHeads, headDim;
    AttentionMask mask;
    bool gated;
};

// out row (i, h) = Σ_j softmax_j(q·k_j · scale) v_j over the keys the mask lets row i see
// (zero when none), times sigmoid(gate) when gated.
std::vector<double> reference(const Case& c, const std::vector<float>& q, const std::vector<float>& k,
                              const std::vector<float>& v, const std::vector<float>& gates, float scale) {
    // With 4 heads and 2 kvHeads the group is 2, so heads 0 and 1 read key/value head 0 and heads
    // 2 and 3 read head 1.
    const int D = c.headDim, group = c.heads / c.kvHeads;
    std::vector<double> out(size_t(c.queries) * size_t(c.heads) * size_t(D), 0.0);
    for (int i = 0; i < c.queries; ++i)
        for (int h = 0; h < c.heads; ++h) {
            // Rows are placed among the keys by queryOffset: the single decoding row with offset
            // 36 stands at position 36 and sees keys 0 to 36, all 37 of them.
            const int pos = c.mask.queryOffset + i, kvh = h / group;
            std::vector<double> p(size_t(c.keys), 0.0);
            double best = -INFINITY, sum = 0.0;
            auto visible = [&](int j) {
                // Both limits apply together. A window of 7 admits up to 15 keys, 7 on each side
                // and the row's own; 0 or less means no window.
                return (!c.mask.causal || j <= pos) && (c.mask.window <= 0 || std::abs(pos - j) <= c.mask.window);
            };
            for (int j = 0; j < c.keys; ++j) {
                if (!visible(j)) continue;
                double s = 0.0;
                for (int d = 0; d < D; ++d)
                    s += double(q[(size_t(i) * c.heads + h) * D + d]) * k[(size_t(j) * c.kvHeads + kvh) * D + d];
                p[size_t(j)] = s * scale;
                best = std::max(best, p[size_t(j)]);
            }
            // Subtracting the best score makes the largest term exp(0) = 1, so nothing overflows
            // and the sum is at least 1 when a key is visible.
            for (int j = 0; j < c.keys; ++j)
                if (visible(j)) sum += (p[size_t(j)] = std::exp(p[size_t(j)] - best));
            double* o = out.data() + (size_t(i) * c.heads + h) * D;
            // When no key is visible the sum is 0, but the division is never reached and the row
            // stays zero.
            for (int j = 0; j < c.keys; ++j)
                if (visible(j))
                    for (int d = 0; d < D; ++d) o[d] += p[size_t(j)] / sum * v[(size_t(j) * c.kvHeads + kvh) * D + d];
            // Dividing by 1 + exp(-g) is the same as multiplying by sigmoid(g), so a gate of 0
            // halves the value. Each head has 2 * D gate values, of which the first D are read.
            if (c.gated)
                for (int d = 0; d < D; ++d)
                    o[d] /= 1.0 + std::exp(-double(gates[(size_t(i) * c.heads + h) * 2 * D + d]));
        }
    return out;
}

TEST(Attention, EveryPathMatchesSoftmaxInDoubleOnEveryIsa) {
    // The last case puts its rows at positions 20 to 22 with a window of 4, so they reach down to
    // key 16 at the lowest while the keys end at 9.
    const Case cases[] = {
        {"decoding row, grouped heads, gated", 1, 37, 4, 2, 16, {.causal = true, .queryOffset = 36}, true},
        {"a few rows after a cache", 5, 9, 2, 1, 8, {.causal = true, .queryOffset = 4}, false},
        {"prefill after a cache, partial panels, gated", 70, 90, 4, 1, 40, {.causal = true, .queryOffset = 20}, true},
        {"sliding window both ways", 50, 50, 2, 2, 8, {.causal = false, .window = 7}, false},
        {"whole", 33, 33, 3, 3, 24, {.causal = false}, true},
        {"rows that see no key", 3, 10, 2, 2, 8, {.causal = false, .queryOffset = 20, .window = 4}, true},
    };
    // Scalar always runs; the wider sets are added only when the machine's best one reaches them,
    // which relies on the enum being ordered from narrow to wide.
    std::vector<kernels::Isa> isas{kernels::Isa::scalar};
    if (kernels::bestIsa() >= kernels::Isa::avx2) isas.push_back(kernels::Isa::avx2);
    if (kernels::bestIsa() >= kernels::Isa::avx512) isas.push_back(kernels::Isa::avx512);
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    for (const Case& c : cases) {
        const size_t qSize = size_t(c.queries) * c.heads * c.headDim, kvSize = size_t(c.keys) * c.kvHeads * c.headDim;
        std::vector<float> q(qSize), k(kvSize), v(kvSize), gates(2 * qSize);
        for (auto* t : {&q, &k, &v, &gates})
            for (float& x : *t) x = uniform(random);
        const float scale = 1.0f / std::sqrt(float(c.headDim));
        const std::vector<double> expected = reference(c, q, k, v, gates, scale);
        for (kernels::Isa isa : isas) {
            kernels::forceIsa(isa);
            // Starting from NaN keeps an element that attend() does not write from passing for a
            // real zero, which matters for the rows that see no key.
            std::vector<float> out(qSize, NAN);
            attend({.q = q.data(),
                    .k = k.data(),
                    .v = v.data(),
                    .out = out.data(),
                    .queries = c.queries,
                    .keys = c.keys,
                    .heads = c.heads,
                    .kvHeads = c.kvHeads,
                    .headDim = c.headDim,
                    .scale = scale,
                    .mask = c.mask,
                    .gate = {.rows = c.gated ? gates.data() : nullptr,
                             .tokenStride = size_t(2 * c.heads * c.headDim),
                             .headStride = size_t(2 * c.headDim)}},
                   ThreadPool::shared());
            EXPECT_LT(qxtest::relativeError(out, expected), 1e-5) << c.name << ", isa " << int(isa);
        }
        // Ends the forced choice after each case, so later code does not inherit it.
        kernels::forceIsa(kernels::bestIsa());
    }
}

}  // namespace
