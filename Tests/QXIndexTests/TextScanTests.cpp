/*
 * Checks contains() against containsPortable(), which serves as the reference, on needles placed
 * around block borders, on random texts and on a few empty or too long needles.
 */
#include "QXIndex/TextScan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using qx::scan::contains;
using qx::scan::containsPortable;

namespace {

TEST(TextScan, FindsNeedlesAtEveryPositionAndBlockEdge) {
    // Needles placed at each offset around the 32-byte blocks, including the very end, where
    // the vector loop hands over to the tail.
    const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789-";
    for (size_t length : {1, 31, 32, 33, 63, 64, 65, 100}) {
        std::string haystack;
        while (haystack.size() < length) haystack += filler;
        haystack.resize(length);
        for (size_t needleSize : {1, 2, 3, 5, 17, 40}) {
            for (size_t at = 0; at + needleSize <= length + needleSize; ++at) {
                std::string text = haystack;
                // The filler has no capitals, so the needle occurs only where it is put, and its
                // last letter differs from the rest.
                const std::string needle = std::string(needleSize - 1, 'Z') + "Q";
                // Near the end the needle no longer fits and the text stays as it was, which tests
                // the negative answer too.
                if (at + needleSize <= text.size()) text.replace(at, needleSize, needle);
                EXPECT_EQ(contains(text, needle), containsPortable(text, needle))
                    << length << " " << needleSize << " " << at;
            }
        }
    }
}

TEST(TextScan, AgreesWithPortableOnRandomTexts) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(5);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 200, 'a');
        // Three letters make both matches and near misses frequent.
        for (char& c : text) c = static_cast<char>('a' + random() % 3);
        std::string needle(1 + random() % 6, 'a');
        for (char& c : needle) c = static_cast<char>('a' + random() % 3);
        EXPECT_EQ(contains(text, needle), containsPortable(text, needle)) << text << " / " << needle;
    }
    // An empty needle is found even in an empty text.
    EXPECT_TRUE(contains("", ""));
    EXPECT_TRUE(contains("abc", ""));
    EXPECT_FALSE(contains("", "a"));
    EXPECT_FALSE(contains("ab", "abc"));
}

}  // namespace
