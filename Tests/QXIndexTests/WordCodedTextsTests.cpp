#include "QXIndex/WordCodedTexts.h"

#include "QXIndex/TextScan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using qx::WordCodedTexts;

namespace {

bool found(const WordCodedTexts& texts, uint32_t slot, const std::string& needle) {
    return texts.contains(texts.finder(needle), slot);
}

TEST(WordCodedTexts, AnswersAsASubstringTestOverTheSlug) {
    const std::string slug = "gita-a-reggio-emilia-con-la-famiglia-2024";
    WordCodedTexts texts(2);
    texts.set(0, slug);
    texts.settle();
    struct Case {
        const char* needle;
        bool found;
    };
    const Case cases[] = {
        {"reggio-emilia", true},        // whole words
        {"eggio-emil", true},           // ends and starts inside words
        {"o-emilia-con-la-fam", true},  // several inner words
        {"a-a-r", true},                // short words on both sides
        {"milia", true},                // inside one word
        {"2024", true},
        {"gita", true},
        {"reggio-emilia-con-il", false},  // an inner word that differs
        {"reggio-nell-emilia", false},    // an inner word nobody uses
        {"emilia-reggio", false},
        {"bari", false},
        {"famiglia-2024-x", false},  // runs past the last word
        {"", true},                  // the empty needle, as a substring test has it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(found(texts, 0, c.needle), c.found) << c.needle;
        EXPECT_EQ(found(texts, 0, c.needle), qx::scan::contains(slug, c.needle)) << c.needle;
    }
    EXPECT_EQ(texts.text(0), slug);
    EXPECT_FALSE(found(texts, 1, "gita"));  // never set
    EXPECT_EQ(texts.text(1), "");
}

TEST(WordCodedTexts, AgreesWithTheSubstringTestOnRandomSlugsThroughChangesAndCopies) {
    // Few letters and short words, so that needles often hit across words and the list of
    // words passes 128 entries (numbers of two bytes).
    std::mt19937 random(11);
    auto word = [&] {
        std::string w(1 + random() % 4, 'a');
        for (char& c : w) c = static_cast<char>('a' + random() % 5);
        return w;
    };
    auto slugOf = [&](size_t words) {
        std::string s;
        for (size_t i = 0; i < words; ++i) s += (i ? "-" : "") + word();
        return s;
    };
    constexpr uint32_t slots = 64;
    // Two blocks of one list, as in the search cache: a finder made from one answers for both.
    auto list = std::make_shared<qx::SharedWordList>();
    WordCodedTexts texts(slots, list);
    WordCodedTexts neighbour(slots, list);
    std::vector<std::string> expected(slots);
    std::vector<std::string> expectedNeighbour(slots);
    for (int round = 0; round < 12; ++round) {
        // Each round replaces most slots and clears a few, so the pool compacts along the way.
        for (uint32_t slot = 0; slot < slots; slot += 1 + random() % 4) {
            expectedNeighbour[slot] = slugOf(random() % 20);
            neighbour.set(slot, expectedNeighbour[slot]);
        }
        for (uint32_t slot = 0; slot < slots; ++slot) {
            if (random() % 8 == 0) {
                texts.clear(slot);
                expected[slot].clear();
            } else if (random() % 4 != 0) {
                expected[slot] = slugOf(random() % 40);
                texts.set(slot, expected[slot]);
            }
        }
        texts.settle();
        texts.compactIfSparse();
        const WordCodedTexts copy = texts;
        for (int n = 0; n < 200; ++n) {
            std::string needle = slugOf(1 + random() % 3);
            if (random() % 3 == 0) needle = needle.substr(random() % needle.size());
            if (needle.empty() || needle.front() == '-' || needle.back() == '-') continue;
            const auto finder = copy.finder(needle);
            // Words listed after the finder was made (by another block) must not upset it.
            WordCodedTexts(1, list).set(0, "z" + std::to_string(round) + "-" + std::to_string(n));
            for (uint32_t slot = 0; slot < slots; ++slot) {
                ASSERT_EQ(copy.contains(finder, slot), qx::scan::contains(expected[slot], needle))
                    << expected[slot] << " / " << needle;
                ASSERT_EQ(neighbour.contains(finder, slot), qx::scan::contains(expectedNeighbour[slot], needle))
                    << expectedNeighbour[slot] << " / " << needle;
            }
        }
        for (uint32_t slot = 0; slot < slots; ++slot) ASSERT_EQ(texts.text(slot), expected[slot]);
    }
}

// The cache fills its blocks on several threads at once, into one list, while searches read it.
TEST(SharedWordList, NumbersEachWordOnceAcrossThreadsWhileReadersRead) {
    qx::SharedWordList list;
    constexpr int threads = 4;
    constexpr uint32_t words = 40000;  // past a block of entries and a segment of text
    auto wordOf = [](uint32_t i) { return "w" + std::to_string(i * 7919 % words) + std::string(i % 13, 'x'); };
    std::vector<std::vector<uint32_t>> numbers(threads, std::vector<uint32_t>(words));
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing) {
            const uint32_t size = list.size();
            for (uint32_t n = size > 64 ? size - 64 : 0; n < size; ++n) ASSERT_EQ(list.word(n).front(), 'w');
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (uint32_t i = 0; i < words; ++i) {
                const uint32_t at = t % 2 ? words - 1 - i : i;  // half the threads from the other end
                numbers[t][at] = list.numberOf(wordOf(at));
            }
        });
    for (auto& w : writers) w.join();
    writing = false;
    reader.join();
    EXPECT_EQ(list.size(), words);
    for (uint32_t i = 0; i < words; ++i) {
        for (int t = 1; t < threads; ++t) ASSERT_EQ(numbers[t][i], numbers[0][i]);
        ASSERT_EQ(list.word(numbers[0][i]), wordOf(i));
    }
    const std::string longWord(600 * 1024, 'y');  // longer than a segment of text
    EXPECT_EQ(list.word(list.numberOf(longWord)), longWord);
    EXPECT_EQ(list.numberOf(""), list.numberOf(""));
}

}  // namespace
