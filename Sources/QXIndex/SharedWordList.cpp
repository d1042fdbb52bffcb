/*
 * Gives each distinct word a permanent number through a hash table that writers use under a mutex,
 * while readers go from number to entry without touching that table. A new word is copied into a
 * text segment, its entry is written into a block, and only then does the count rise. A number
 * splits into block and position: 20000 is block 1, position 3616.
 */
#include "QXIndex/SharedWordList.h"

#include <cstring>
#include <stdexcept>

namespace qx {

namespace {

uint32_t hashOf(std::string_view word) {
    // FNV-1a: short words, no allocation, well spread for a power-of-two table.
    uint32_t h = 2166136261u;
    for (const char c : word) {
        h ^= static_cast<uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}

}  // namespace

SharedWordList::SharedWordList() : blocks_(new std::atomic<Entry*>[maxBlocks]), table_(1024, 0) {
    for (uint32_t b = 0; b < maxBlocks; ++b) blocks_[b].store(nullptr, std::memory_order_relaxed);
}

SharedWordList::~SharedWordList() {
    for (uint32_t b = 0; b < maxBlocks; ++b) delete[] blocks_[b].load(std::memory_order_relaxed);
}

std::string_view SharedWordList::store(std::string_view word) {
    // An empty word takes no bytes but is still numbered, with length 0.
    if (word.empty()) return {};
    // Segments are never enlarged, since that would move words already handed out; the unused tail
    // is abandoned instead. Both sizes start at 0, so the first non-empty word opens the first
    // segment.
    if (segmentUsed_ + word.size() > segmentSize_) {
        // A word longer than a segment gets one of its own size.
        segmentSize_ = std::max(textSegment, word.size());
        segments_.push_back(std::make_unique<char[]>(segmentSize_));
        segmentUsed_ = 0;
    }
    char* at = segments_.back().get() + segmentUsed_;
    std::memcpy(at, word.data(), word.size());
    segmentUsed_ += word.size();
    textBytes_ += word.size();
    return {at, word.size()};
}

void SharedWordList::grow() {
    std::vector<uint32_t> bigger(table_.size() * 2, 0);
    const size_t mask = bigger.size() - 1;
    const uint32_t listed = count_.load(std::memory_order_relaxed);
    for (uint32_t n = 0; n < listed; ++n) {
        const Entry& e = blocks_[n >> blockBits].load(std::memory_order_relaxed)[n & (blockSize - 1)];
        // Listed words are distinct, so the saved hash is enough to place them again without
        // comparing text.
        size_t cell = e.hash & mask;
        while (bigger[cell] != 0) cell = (cell + 1) & mask;
        bigger[cell] = n + 1;
    }
    table_ = std::move(bigger);
}

uint32_t SharedWordList::numberOf(std::string_view word) {
    std::lock_guard guard(writing_);
    return numberLocked(word);
}

void SharedWordList::numbersOf(const std::vector<std::string_view>& words, std::vector<uint32_t>& numbers) {
    numbers.clear();
    std::lock_guard guard(writing_);
    for (const std::string_view word : words) numbers.push_back(numberLocked(word));
}

uint32_t SharedWordList::numberLocked(std::string_view word) {
    const uint32_t hash = hashOf(word);
    const size_t mask = table_.size() - 1;
    size_t cell = hash & mask;
    // The probe ends at the word or at a free cell, which the half-full limit guarantees; that
    // cell is then used for the new word.
    while (const uint32_t listed = table_[cell]) {
        const Entry& e = blocks_[(listed - 1) >> blockBits].load(std::memory_order_relaxed)[(listed - 1) & (blockSize - 1)];
        if (e.hash == hash && std::string_view(e.text, e.length) == word) return listed - 1;
        cell = (cell + 1) & mask;
    }
    const uint32_t number = count_.load(std::memory_order_relaxed);
    // Checked before anything is written, so a full list stays usable for words it already holds.
    if ((number >> blockBits) >= maxBlocks) throw std::length_error("too many distinct words");
    auto& slot = blocks_[number >> blockBits];
    Entry* block = slot.load(std::memory_order_relaxed);
    if (!block) {
        block = new Entry[blockSize];
        slot.store(block, std::memory_order_release);
    }
    const std::string_view kept = store(word);
    block[number & (blockSize - 1)] = Entry{kept.data(), static_cast<uint32_t>(kept.size()), hash};
    table_[cell] = number + 1;
    // Published last: a reader that sees the new size sees the entry.
    count_.store(number + 1, std::memory_order_release);
    // With 1024 cells the 513th word triggers the doubling, since 2 * 513 exceeds 1024.
    if (2 * (number + 1) > table_.size()) grow();
    return number;
}

}  // namespace qx
