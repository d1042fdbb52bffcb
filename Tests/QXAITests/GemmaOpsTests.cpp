// The ops the Gemma encoder and vision tower are composed of, where a fault would hide behind
// the end-to-end references: how a batch splits into passes and runs them, the checks and
// layout of a batch as one run of rows, the chunked per-head norms and rotary, the fused normed
// residual, and the picture's patch order and soft-token pooling on a grid that is not square.
#include "QXAI/Runtime/Ops/EncoderPasses.h"
#include "QXAI/Runtime/Ops/HeadNorms.h"
#include "QXAI/Runtime/Ops/NormedResidual.h"
#include "QXAI/Runtime/Ops/PatchRows.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/Ops/SoftTokens.h"
#include "QXAI/Runtime/Ops/TokenRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

using namespace qx::runtime;
using qx::Status;

namespace {

// The values swing in sign and their amplitude cycles from 1 to 5, so neighbouring elements
// differ. No random source is used, which lets the expected and the tested computation start from
// the same floats. Element 0 is sin(0) = 0 for any step.
std::vector<float> wave(size_t n, float step) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(float(i) * step) * (1.0f + float(i % 5));
    return v;
}

// Stricter than comparing floats: 0.0 and -0.0 count as different, and NaNs of the same pattern as
// equal. The size test comes first, so memcmp never reads past a shorter b.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(EncoderPasses, SplitABatchIntoPassesOfAboutEqualTokensInInputOrder) {
    using Spans = std::vector<std::pair<size_t, size_t>>;
    // Spans are half-open ranges of input indices. With limit 1000, 600 + 600 = 1200 is too much,
    // so each input gets its own pass. Six inputs of 4 tokens over 3 threads make 24 / 3 = 8
    // tokens a pass, hence pairs, although all 24 would fit under 2048. The flag is expected only
    // where there are at least as many inputs as threads.
    const struct {
        const char* what;
        std::vector<size_t> lengths;
        unsigned threads;
        size_t passTokens;
        Spans spans;
        bool perThread;
    } cases[] = {
        {"fewer inputs than threads share one pass", {10, 20, 30}, 4, 2048, {{0, 3}}, false},
        {"an input longer than a pass runs alone", {3000, 10, 10}, 4, 2048, {{0, 1}, {1, 3}}, false},
        {"the pass limit splits a short batch", {600, 600, 600, 600}, 8, 1000, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, false},
        {"as many inputs as threads: a pass each", {5, 5, 5, 5}, 4, 2048, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, true},
        {"more inputs than threads pair up", {4, 4, 4, 4, 4, 4}, 3, 2048, {{0, 2}, {2, 4}, {4, 6}}, true},
        {"no inputs, no passes", {}, 4, 2048, {}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<int32_t>> tokens;
        std::vector<EncoderInput> inputs;
        for (size_t n : c.lengths) tokens.emplace_back(n, 7);
        for (const auto& t : tokens) inputs.push_back({t});
        const EncoderPasses plan = planEncoderPasses(inputs, c.threads, c.passTokens);
        EXPECT_EQ(plan.spans, c.spans) << c.what;
        EXPECT_EQ(plan.passPerThread, c.perThread) << c.what;
    }
}

TEST(EncoderPasses, EveryPassRunsAndAFailureOfAnyIsTheResult) {
    ThreadPool pool(4);
    for (bool perThread : {false, true}) {
        EncoderPasses plan;
        // The plan is written by hand, so both ways of running meet the same spans. The third span
        // holds two inputs, which makes the input total (1 + 1 + 2 + 1 = 5) differ from the pass
        // count of 4.
        plan.spans = {{0, 1}, {1, 2}, {2, 4}, {4, 5}};
        plan.passPerThread = perThread;
        // Atomic because passes may call the lambda from several pool threads at once.
        std::atomic<int> ran{0}, inputs{0};
        const Status s = runEncoderPasses(plan, pool, [&](size_t first, size_t last) -> Status {
            ++ran;
            inputs += int(last - first);
            // Only the second pass fails. The count of 4 below therefore shows that an error
            // neither stops the passes after it nor is overwritten by their success.
            if (first == 1) return qx::Error("pass failed");
            return {};
        });
        EXPECT_EQ(ran.load(), 4) << perThread;
        EXPECT_EQ(inputs.load(), 5) << perThread;
        // An assertion that leaves the test, since the error is read on the next line and exists
        // only in a failed status.
        ASSERT_FALSE(s) << perThread;
        EXPECT_EQ(s.error().message, "pass failed");
    }
}

TEST(TokenRun, InputsLieEndToEndWithTheirOwnPositionsAndBadOnesAreRefused) {
    // Against the limits passed below, 10 for token ids and 8 for length, each bad input breaks
    // one rule: 99 is no valid id, and nine tokens are one too many though their ids are fine.
    const std::vector<int32_t> a{1, 2, 3}, b{4, 5}, empty, outside{1, 99}, longer(9, 1);
    const float rows[2 * 4] = {};
    // Two rows from token 2 on would cover tokens 2 and 3, but the input they are paired with ends
    // at token 2.
    const InjectedEmbeddings tooFar{2, 2, rows};
    const EncoderInput batch[] = {{a}, {b}};
    const TokenRun run(batch);
    // One offset more than there are inputs: input i takes rows offsets[i] up to, but not
    // including, offsets[i + 1], and the last offset is the row count.
    EXPECT_EQ(run.offsets, (std::vector<int>{0, 3, 5}));
    EXPECT_EQ(run.rows(), 5);
    EXPECT_EQ(run.inputs(), 2u);
    EXPECT_EQ(run.longest, 3);
    std::vector<int32_t> t;
    for (const PositionId& p : run.positions) t.push_back(p.t);
    // Positions start again at 0 for the second input, although its rows follow on at row 3.
    EXPECT_EQ(t, (std::vector<int32_t>{0, 1, 2, 0, 1}));
    EXPECT_TRUE(checkEncoderInputs(batch, 10, 8));

    const struct {
        EncoderInput bad;
        const char* message;
    } refused[] = {
        {{empty}, "Nessun token da elaborare"},
        {{longer}, "Testo troppo lungo per il modello"},
        {{outside}, "Token fuori dal vocabolario"},
        {{a, &tooFar}, "Righe dell'immagine fuori dalla sequenza"},
    };
    for (const auto& r : refused) {
        // The good input goes first, so the check has to look beyond the start of the batch to
        // find the bad one.
        const EncoderInput inputs[] = {{a}, r.bad};
        const Status s = checkEncoderInputs(inputs, 10, 8);
        ASSERT_FALSE(s) << r.message;
        EXPECT_EQ(s.error().message, r.message);
    }
}

TEST(HeadNorms, ChunksOverThePoolGiveEachTokensOwnNormsAndTurn) {
    // Enough tokens for many chunks; q has more heads than k and v (grouped heads).
    const int tokens = 100, heads = 4, kvHeads = 2, D = 16;
    const Rotary rotary = Rotary::proportional(D, 1.0, 10000.0);
    const std::vector<float> qIn = wave(size_t(tokens * heads * D), 0.37f),
                             kIn = wave(size_t(tokens * kvHeads * D), 0.11f),
                             vIn = wave(size_t(tokens * kvHeads * D), 0.23f);
    const std::vector<float> qw = wave(D, 0.5f), kw = wave(D, 0.9f);
    // Positions restart mid-run (two inputs): through a consecutive table and through a table of
    // the tokens' own positions, every token turns by its own position.
    std::vector<PositionId> positions;
    // Tokens 0–59 get positions 0–59 and tokens 60–99 get 0–39. The highest is 59, so a
    // consecutive table of 60 rows covers them all.
    for (int t = 0; t < tokens; ++t) positions.push_back({t % 60, t % 60, t % 60});
    const std::vector<float> consecutive = rotary.consecutiveTable(60), own = rotary.table(positions.data(), tokens);

    // The expected result is built one token at a time, without the pool: norm first, then turn,
    // both in place.
    std::vector<float> qWant = qIn, kWant = kIn, vWant = vIn;
    for (int t = 0; t < tokens; ++t) {
        float* q = qWant.data() + size_t(t) * heads * D;
        float* k = kWant.data() + size_t(t) * kvHeads * D;
        float* v = vWant.data() + size_t(t) * kvHeads * D;
        rmsNorm(q, q, heads, D, qw.data(), 0.0f, 1e-6f);
        rmsNorm(k, k, kvHeads, D, kw.data(), 0.0f, 1e-6f);
        // The values have no learned weights, hence the null pointer and the 1.0 where q and k
        // pass 0.0. They are not turned by the rotary either.
        rmsNorm(v, v, kvHeads, D, nullptr, 1.0f, 1e-6f);
        rotary.apply(q, 1, heads, &positions[size_t(t)]);
        rotary.apply(k, 1, kvHeads, &positions[size_t(t)]);
    }
    for (bool byPosition : {true, false}) {
        std::vector<float> q = qIn, k = kIn, v = vIn;
        // With positions given, token 60 looks up row 0 of the consecutive table. Without them the
        // table is read by token index, and row 60 of the tokens' own table was computed for
        // position 0, so both must give the same angles.
        const TokenAngles angles =
            byPosition ? TokenAngles{rotary, consecutive.data(), positions.data()} : TokenAngles{rotary, own.data()};
        normAndTurnHeads({q.data(), k.data(), v.data(), heads, kvHeads, D}, tokens, {qw.data(), kw.data(), 1e-6f},
                         angles, ThreadPool::shared());
        // Equal bits, not merely close values: where a chunk begins or ends must not change the
        // arithmetic of a token.
        EXPECT_TRUE(sameBits(q, qWant)) << byPosition;
        EXPECT_TRUE(sameBits(k, kWant)) << byPosition;
        EXPECT_TRUE(sameBits(v, vWant)) << byPosition;
    }
}

TEST(NormedResidual, EqualsTheNormThenTheScaledSumOverEveryRow) {
    const int rows = 300, width = 48;
    const std::vector<float> x0 = wave(size_t(rows * width), 0.07f), h0 = wave(size_t(rows * width), 0.31f);
    const std::vector<float> weight = wave(width, 0.2f);
    // 1.0 leaves the sum as it is; 0.625 is 5/8, exact in binary, so the factor itself brings no
    // rounding error.
    for (float scale : {1.0f, 0.625f}) {
        std::vector<float> want = x0, normed(h0.size());
        rmsNorm(h0.data(), normed.data(), rows, width, weight.data(), 0.0f, 1e-6f);
        // The scale applies to the whole sum, old x included. Scaling the two terms before adding
        // could round differently and break the bit comparison.
        for (size_t i = 0; i < want.size(); ++i) want[i] = (want[i] + normed[i]) * scale;
        std::vector<float> x = x0, h = h0;
        addNormedResidual(x.data(), h.data(), rows, width, weight.data(), 1e-6f, scale, ThreadPool::shared());
        EXPECT_TRUE(sameBits(x, want)) << scale;
        // h is an output too: after the call it holds the normed rows, no longer its input.
        EXPECT_TRUE(sameBits(h, normed)) << scale;
    }
}

TEST(PatchRows, AWidePictureIsReadRowByRowAndPooledBySquares) {
    // 4 × 2 patches of 2 × 2 pixels; pixel (x, y) has the bytes 10·x + y, 100, 255.
    const int patch = 2;
    const RasterGrid grid{4, 2};
    qx::RgbImage image{8, 4, std::vector<uint8_t>(8 * 4 * 3)};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = image.pixels.data() + (size_t(y) * 8 + size_t(x)) * 3;
            // The largest red byte is 10·7 + 3 = 73, so nothing wraps, and as y stays below 10
            // each pixel has its own red value. The constant green and blue show up any mix-up of
            // channels.
            p[0] = uint8_t(10 * x + y), p[1] = 100, p[2] = 255;
        }
    std::vector<float> values(size_t(grid.count()) * 3 * patch * patch);
    rasterPatches(image, patch, grid, values.data());
    // Maps bytes 0 to 255 onto -1 to 1. The results are compared exactly, so the order of
    // operations here matters.
    const auto value = [](int byte) { return 2.0f * (float(byte) / 255.0f - 0.5f); };
    // Patch 5 is the second of the lower row: pixels x 2–3, y 2–3, by rows, then columns, then RGB.
    const float* p5 = values.data() + 5 * 12;
    // Pixel (2, 2) has red 10·2 + 2 = 22. Three floats on comes (3, 2) with 32, and six on the
    // next pixel row, (2, 3), with 23. Floats 10 and 11 are green and blue of the last pixel.
    EXPECT_EQ(p5[0], value(22));
    EXPECT_EQ(p5[3], value(32));
    EXPECT_EQ(p5[6], value(23));
    EXPECT_EQ(p5[10], value(100));
    EXPECT_EQ(p5[11], 1.0f);
    // Patch 5 is 1·4 + 1 on a grid 4 wide. Dividing by the height of 2 instead would give row 2,
    // which a square grid could not reveal.
    EXPECT_EQ(grid.positions()[5].h, 1);
    EXPECT_EQ(grid.positions()[5].w, 1);

    // Row t holds 10·t + j; 2 × 2 squares give two tokens, their sums scaled by 2 / 4.
    const int width = 3;
    std::vector<float> x;
    for (int t = 0; t < grid.count(); ++t)
        for (int j = 0; j < width; ++j) x.push_back(float(10 * t + j));
    // Token 0 starts with (0 + 10 + 40 + 50) · 2 / 4 = 50, token 1 with (20 + 30 + 60 + 70) · 2 /
    // 4 = 90. Each further column adds 4 · 2 / 4 = 2. All of these are exact in float, so plain
    // equality holds.
    const std::vector<float> pooled = poolPatchBlocks(x.data(), grid, 2, 2.0f, width);
    // Token 0 holds patches 0, 1, 4, 5; token 1 patches 2, 3, 6, 7.
    const std::vector<float> want{50.0f, 52.0f, 54.0f, 90.0f, 92.0f, 94.0f};
    EXPECT_EQ(pooled, want);

    std::vector<float> rows{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    const float bias[] = {1.0f, 0.0f, -1.0f}, scale[] = {2.0f, 0.5f, 1.0f};
    // Works in place, column by column: the bias is subtracted first, then the scale multiplies.
    // The second row starts with (4 - 1) · 2 = 6, and the negative bias raises its last value from
    // 6 to 7.
    standardizeRows(rows.data(), 2, 3, bias, scale);
    EXPECT_EQ(rows, (std::vector<float>{0.0f, 1.0f, 4.0f, 6.0f, 2.5f, 7.0f}));
}
