// The distinct words of every coded text of a search cache, each listed once and numbered in
// the order first met. One list serves all blocks of the cache: the words of a library repeat
// across its files, and a list per block kept most of them once per block.
//
//   auto list = std::make_shared<qx::SharedWordList>();
//   uint32_t n = list->numberOf("fattura");   // listed if new
//   list->word(n);                            // "fattura"
//   list->size();                             // words listed so far
//
// Thread-safety: numberOf() may run on several threads at once (they take turns); size() and
// word() run alongside it without a lock. Listed words never move and are never removed, so a
// reader that took size() may read every word below it while others are added.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace qx {

class SharedWordList {
public:
    SharedWordList();
    ~SharedWordList();
    SharedWordList(const SharedWordList&) = delete;
    SharedWordList& operator=(const SharedWordList&) = delete;

    uint32_t numberOf(std::string_view word);
    // numberOf() for each word, in one turn at the list: a text's words at once.
    void numbersOf(const std::vector<std::string_view>& words, std::vector<uint32_t>& numbers);
    uint32_t size() const { return count_.load(std::memory_order_acquire); }
    std::string_view word(uint32_t number) const {
        const Entry* block = blocks_[number >> blockBits].load(std::memory_order_acquire);
        const Entry& e = block[number & (blockSize - 1)];
        return {e.text, e.length};
    }

private:
    struct Entry {
        const char* text;
        uint32_t length;
        uint32_t hash;
    };
    // Entries live in blocks allocated once and never moved, found through a fixed table, so
    // that readers need no lock while the list grows.
    static constexpr uint32_t blockBits = 14;
    static constexpr uint32_t blockSize = 1u << blockBits;
    static constexpr uint32_t maxBlocks = 1u << 14;
    static constexpr size_t textSegment = 256 * 1024;

    uint32_t numberLocked(std::string_view word);
    std::string_view store(std::string_view word);  // a copy of the word that never moves
    void grow();

    std::unique_ptr<std::atomic<Entry*>[]> blocks_;
    std::atomic<uint32_t> count_{0};
    std::mutex writing_;                            // guards the rest
    std::vector<std::unique_ptr<char[]>> segments_;  // the words' bytes
    size_t segmentUsed_ = 0, segmentSize_ = 0;
    size_t textBytes_ = 0;
    // Open addressing: number + 1 per used cell, 0 when free; at most half full.
    std::vector<uint32_t> table_;
};

}  // namespace qx
