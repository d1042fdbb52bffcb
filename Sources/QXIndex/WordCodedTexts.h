// Folded texts of a block of slots (slugs: words joined by "-"), kept as numbers into the
// block's own list of distinct words: a slot's text costs a byte or two per word instead of a
// byte per letter, and the same answers come out of contains() as a substring test over the
// slug would give. Internal to QXIndex (the search engine's mention filters).
//
//   qx::WordCodedTexts texts(1024);
//   texts.startBatch();                              // many set() calls follow
//   texts.set(0, "gita-a-reggio-emilia");
//   texts.settle();                                  // drops what the batch kept to go fast
//   auto finder = texts.finder("o-emil");            // once per block and needle
//   texts.contains(finder, 0);                       // true, as "gita-a-reggio-emilia" holds it
//
// Not thread-safe while set(); const calls may run together.
#pragma once

#include "QXIndex/PackedTexts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx {

class WordCodedTexts {
public:
    explicit WordCodedTexts(uint32_t slots);
    // A copy is outside any batch, whatever the original was.
    WordCodedTexts(const WordCodedTexts& other);
    WordCodedTexts& operator=(const WordCodedTexts& other);
    WordCodedTexts(WordCodedTexts&&) noexcept = default;
    WordCodedTexts& operator=(WordCodedTexts&&) noexcept = default;
    ~WordCodedTexts();

    // Outside a batch a word is looked up in the list's sorted order (cheap for one text); in a
    // batch a hash table is built once and kept until settle().
    void startBatch();
    void settle();
    void set(uint32_t slot, std::string_view slug);
    void clear(uint32_t slot);
    // Replaced texts leave holes and words no slot uses; repack once they outweigh the rest.
    void compactIfSparse();
    // The slot's text as it was set.
    std::string text(uint32_t slot) const;

    // The needle split at "-", with what each word of the list can be for it.
    struct Finder {
        size_t parts = 0;
        std::vector<uint8_t>
            roles;  // per listed word: 1 holds (one part) or ends with the first part, 2 starts with the last
        std::vector<uint32_t> middle;  // the words the inner parts must be, by number
        bool possible = true;          // false when an inner part is no listed word
        bool always = false;           // the empty needle, found in every text
    };
    Finder finder(std::string_view needle) const;
    bool contains(const Finder& finder, uint32_t slot) const;

private:
    struct Lookup;
    uint32_t numberOf(std::string_view word);
    std::string_view word(uint32_t number) const {
        return std::string_view(words_).substr(wordStarts_[number], wordStarts_[number + 1] - wordStarts_[number]);
    }
    std::string_view codes(uint32_t slot) const { return codes_.at(slot); }

    std::string words_;                 // the distinct words, one after another
    std::vector<uint32_t> wordStarts_;  // where word i starts; one more entry for the end
    std::vector<uint32_t> byText_;      // the word numbers in the order of their texts, outside a batch
    PackedTexts codes_;  // per slot its words' numbers, 7 bits a byte, high bit set on all but the last byte
    std::unique_ptr<Lookup> lookup_;  // word to number, during a batch
};

}  // namespace qx
