/*
 * Checks TokenMask and argmaxLogit against a plain scan and hand-picked logits, and
 * completeUtf8Prefix against a table of byte strings. The random test draws ids and logits, builds
 * a mask from the ids and expects the same winner as referenceArgmax. Ids are generated in
 * ascending order, which the tie rule and the binary search both depend on.
 */
#include "QXAI/Grammar/TokenMask.h"
#include "QXAI/Grammar/Utf8Boundary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace qx {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// The lowest allowed id with the highest logit, NaN never winning; the lowest allowed id when no
// logit beats -inf.
int32_t referenceArgmax(const std::vector<float>& logits, const std::vector<int32_t>& ids) {
    int32_t best = -1;
    for (int32_t id : ids) {
        if (static_cast<size_t>(id) >= logits.size()) continue;
        // Written as a negated comparison so that NaN is skipped together with -inf: every
        // comparison with NaN is false.
        if (best < 0 && !(logits[id] > -inf)) continue;
        // The strict comparison keeps the earlier id on a tie and also stops a later NaN from
        // replacing a number.
        if (best < 0 || logits[id] > logits[best]) best = id;
    }
    // Reached when each usable logit is NaN or -inf. The result stays -1 if no id lies within the
    // logits.
    if (best < 0)
        for (int32_t id : ids)
            if (static_cast<size_t>(id) < logits.size() && (best < 0 || id < best)) best = id;
    return best;
}

TEST(TokenMask, ArgmaxMatchesAPlainScanForDenseAndSparseMasks) {
    // The fixed seed repeats the same rounds on each run, so a reported round number can be
    // reproduced.
    std::mt19937 random(5);
    for (int round = 0; round < 400; ++round) {
        const size_t vocabulary = 1 + random() % 3000;
        // Densities from a handful of ids (list form) to nearly everything (bitset form).
        const double density = std::vector<double>{0.001, 0.02, 0.5, 0.97, 1.0}[round % 5];
        std::vector<int32_t> ids;
        for (size_t id = 0; id < vocabulary; ++id)
            if (std::uniform_real_distribution<double>(0, 1)(random) < density) ids.push_back(static_cast<int32_t>(id));
        std::vector<float> logits(round % 7 == 0 ? vocabulary / 2 : vocabulary);  // sometimes shorter
        for (float& v : logits) {
            switch (random() % 20) {
                case 0: v = nan; break;
                case 1: v = -inf; break;
                case 2: v = 3.0f; break;  // ties
                default: v = static_cast<float>(static_cast<int>(random() % 200) - 100) / 10.0f;
            }
        }
        // Forces the fallback to the lowest id: round 11 is all -inf, round 22 all NaN.
        if (round % 11 == 0) std::fill(logits.begin(), logits.end(), round % 2 ? -inf : nan);
        TokenMask mask = TokenMask::fromIds(ids, vocabulary);
        EXPECT_EQ(mask.count(), ids.size());
        EXPECT_EQ(mask.ids(), ids);
        float best = 0;
        int32_t expected = referenceArgmax(logits, ids);
        ASSERT_EQ(mask.argmax(logits, &best), expected)
            << "round " << round << ", vocabulary " << vocabulary << ", dense " << mask.isDense();
        // NaN never equals itself, so the reported value is compared only when the winner is a
        // number.
        if (expected >= 0 && !std::isnan(logits[expected])) {
            EXPECT_EQ(best, logits[expected]);
        }
        for (int32_t probe : {0, static_cast<int32_t>(vocabulary / 2), static_cast<int32_t>(vocabulary) - 1})
            EXPECT_EQ(mask.allows(probe), std::binary_search(ids.begin(), ids.end(), probe));
    }
    EXPECT_EQ(TokenMask().argmax(std::vector<float>{1.0f}), -1);
}

TEST(TokenMask, ArgmaxOfAllLogits) {
    std::vector<float> logits(200, 0.0f);
    EXPECT_EQ(argmaxLogit(logits), 0);
    logits[130] = 2.0f;
    logits[150] = 2.0f;
    logits[7] = nan;
    // Ids 130 and 150 tie at 2.0 and the lower wins; the NaN at 7, met earlier, must not block
    // them.
    EXPECT_EQ(argmaxLogit(logits), 130);
    logits[199] = 5.0f;  // in the tail after the last whole block
    EXPECT_EQ(argmaxLogit(logits), 199);
    // Without a mask there is no fallback id: when nothing beats -inf the answer is -1.
    EXPECT_EQ(argmaxLogit(std::vector<float>(100, -inf)), -1);
    EXPECT_EQ(argmaxLogit({}), -1);
}

// The expected number is the length of the prefix that can be used now. In "a\xF0\x9F\x98" the F0
// opens a four-byte character of which three bytes are present, so only the "a" counts and the
// result is 1.
TEST(Utf8Boundary, HoldsBackOnlyAnUnfinishedCharacter) {
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"", 0},
        {"abc", 3},
        {"caff\xC3", 4},
        {"caff\xC3\xA8", 6},
        {"\xE2\x82", 0},
        {"a\xE2\x82\xAC", 4},
        {"a\xF0\x9F\x98", 1},
        {"a\xF0\x9F\x98\x80", 5},
        {"\x80\x80", 2},       // stray continuation bytes are not held back
        {"a\xC3\xA8\x80", 4},  // nor a continuation byte beyond a finished character
        {"\xFF", 1},
    };
    for (const auto& [bytes, prefix] : cases) EXPECT_EQ(completeUtf8Prefix(bytes), prefix) << bytes;
}

}  // namespace
}  // namespace qx
