// The set of tokens allowed in one automaton state, stored as a sorted id list when few tokens
// are allowed (structure states) and as a bitset when many are (inside strings), whichever is
// smaller. Immutable once built; const calls are thread-safe.
//
//   qx::TokenMask mask = qx::TokenMask::fromIds(ids, vocabularySize);
//   float best;
//   int32_t token = mask.argmax(logits, &best);   // -1 when no allowed token has a logit
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qx {

class TokenMask {
public:
    TokenMask() = default;
    // `ids` in any order, each below vocabularySize, no repeats.
    static TokenMask fromIds(std::vector<int32_t> ids, size_t vocabularySize);

    bool allows(int32_t token) const;
    size_t count() const { return count_; }
    bool isDense() const { return !bits_.empty(); }
    // Every allowed id, ascending.
    std::vector<int32_t> ids() const;

    // The allowed token with the highest logit, the lowest id among equals; NaN logits never win.
    // Ids at or beyond logits.size() are ignored. When every allowed logit is -inf or NaN, the
    // lowest allowed id below logits.size() is returned so that decoding can still go on; -1
    // only when none exists. `bestLogit` receives the winner's logit.
    int32_t argmax(std::span<const float> logits, float* bestLogit = nullptr) const;

private:
    std::vector<uint64_t> bits_;  // dense form
    std::vector<int32_t> ids_;    // sparse form, ascending
    size_t count_ = 0;
};

// The index of the largest value (the lowest among equals), ignoring NaN; -1 when no value
// is above -inf.
int32_t argmaxLogit(std::span<const float> values);

}  // namespace qx
