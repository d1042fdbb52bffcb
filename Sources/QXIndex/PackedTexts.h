// One text per slot of a block of slots, packed one after another in a single string: a
// handful of allocations per block instead of one per slot. Internal to QXIndex (the search
// engine's chunks and the codes of WordCodedTexts).
//
//   qx::PackedTexts texts(1024);
//   texts.set(3, "fattura-enel");
//   texts.at(3);                 // "fattura-enel"
//   texts.compactIfSparse();     // after many set() or clear()
//
// Not thread-safe while set(); const calls may run together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class PackedTexts {
public:
    explicit PackedTexts(uint32_t slots) : offsets_(slots, 0), lengths_(slots, 0) {}

    uint32_t slots() const { return static_cast<uint32_t>(offsets_.size()); }
    std::string_view at(uint32_t slot) const { return {pool_.data() + offsets_[slot], lengths_[slot]}; }
    void set(uint32_t slot, std::string_view text) {
        clear(slot);
        offsets_[slot] = static_cast<uint32_t>(pool_.size());
        lengths_[slot] = static_cast<uint32_t>(text.size());
        pool_ += text;
        liveBytes_ += text.size();
    }
    void clear(uint32_t slot) {
        liveBytes_ -= lengths_[slot];
        lengths_[slot] = 0;
    }
    // Hands back what growing the pool left unused, once a run of set() calls is over.
    void shrinkToFit() { pool_.shrink_to_fit(); }
    // Room for `bytes` more of text, ahead of a run of set() calls.
    void reserve(size_t bytes) { pool_.reserve(pool_.size() + bytes); }

    // Replaced texts leave holes; they are worth repacking once they outweigh the live ones.
    bool sparse() const { return pool_.size() > 2 * liveBytes_ + 16384; }
    void compactIfSparse() {
        if (!sparse()) return;
        std::string packed;
        packed.reserve(liveBytes_);
        for (uint32_t slot = 0; slot < slots(); ++slot) {
            const uint32_t offset = static_cast<uint32_t>(packed.size());
            packed += at(slot);
            offsets_[slot] = offset;
        }
        pool_ = std::move(packed);
    }

private:
    std::vector<uint32_t> offsets_;
    std::vector<uint32_t> lengths_;
    std::string pool_;
    size_t liveBytes_ = 0;
};

}  // namespace qx
