// Folded texts of a block of slots (slugs: words joined by "-"), kept as numbers into a list
// of distinct words shared by every block of a cache: a slot's text costs a byte or two per word
// instead of a byte per letter, and the same answers come out of contains() as a substring test
// over the slug would give. Internal to QXIndex (the search engine's mention filters).
//
//   auto list = std::make_shared<qx::SharedWordList>();
//   qx::WordCodedTexts texts(1024, list);
//   texts.set(0, "gita-a-reggio-emilia");
//   texts.settle();                                  // after many set(): hands back spare room
//   auto finder = texts.finder("o-emil");            // once per needle, for every block of the list
//   texts.contains(finder, 0);                       // true, as "gita-a-reggio-emilia" holds it
//
// Not thread-safe while set(); const calls may run together, and alongside set() on another
// block of the same list.
#pragma once

#include "QXIndex/PackedTexts.h"
#include "QXIndex/SharedWordList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class WordCodedTexts {
public:
    // Without a list, the block lists its words alone.
    explicit WordCodedTexts(uint32_t slots, std::shared_ptr<SharedWordList> list = nullptr);

    // Hands back what a run of set() calls left spare.
    void settle();
    void set(uint32_t slot, std::string_view slug);
    void clear(uint32_t slot);
    // Replaced texts leave holes; repack once they outweigh the rest. (Words no slot uses any
    // more stay listed until the cache is rebuilt with a new list.)
    void compactIfSparse();
    // The slot's text as it was set.
    std::string text(uint32_t slot) const;

    // The needle split at "-", with what each word of the list can be for it. Good for every
    // block of the same list, for the texts set before it was made.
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

    const std::shared_ptr<SharedWordList>& list() const { return list_; }

private:
    std::string_view codes(uint32_t slot) const { return codes_.at(slot); }

    std::shared_ptr<SharedWordList> list_;
    PackedTexts codes_;  // per slot its words' numbers, 7 bits a byte, high bit set on all but the last byte
};

}  // namespace qx
