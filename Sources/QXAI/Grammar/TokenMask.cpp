/*
 * Builds the set of tokens allowed in a state in the smaller of two forms and picks the best
 * allowed logit from it. fromIds fills either the bitset or the sorted list and leaves the other
 * empty, and the other methods tell the forms apart by whether the bitset is empty. Selection over
 * the bitset first takes the maximum of each 64-token word, then looks for its position in the one
 * winning word. argmaxLogit does the same over plain logits with no mask.
 */
#include "QXAI/Grammar/TokenMask.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qx {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// Max of 64 consecutive floats, NaN ignored; with `bits`, only the floats whose bit is set.
// SSE2 is part of every x86-64 CPU; the plain loops serve other targets.
#if defined(__SSE2__)
struct LaneMasks {
    // Entry n has all-ones lanes where n has a bit set. _mm_set_epi32 takes the highest lane
    // first, so bit 0 governs lane 0, the float at the lowest address; n = 5 keeps lanes 0 and 2.
    __m128 byNibble[16];
    LaneMasks() {
        for (int n = 0; n < 16; ++n)
            byNibble[n] =
                _mm_castsi128_ps(_mm_set_epi32(n & 8 ? -1 : 0, n & 4 ? -1 : 0, n & 2 ? -1 : 0, n & 1 ? -1 : 0));
    }
};
const LaneMasks laneMasks;

inline float maxOfLanes(__m128 v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}
#endif

// Starting from -inf means a block with nothing but NaN or -inf yields -inf, which the callers'
// strict comparison then passes over.
inline float maxOf64(const float* p) {
#if defined(__SSE2__)
    __m128 a = _mm_set1_ps(negativeInfinity), b = a, c = a, d = a;
    for (int i = 0; i < 64; i += 16) {
        // _mm_max_ps returns its second operand when either is NaN: keep the running max second.
        a = _mm_max_ps(_mm_loadu_ps(p + i), a);
        b = _mm_max_ps(_mm_loadu_ps(p + i + 4), b);
        c = _mm_max_ps(_mm_loadu_ps(p + i + 8), c);
        d = _mm_max_ps(_mm_loadu_ps(p + i + 12), d);
    }
    a = _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d));
    return maxOfLanes(a);
#else
    float m = negativeInfinity;
    for (int i = 0; i < 64; ++i)
        if (p[i] > m) m = p[i];
    return m;
#endif
}

inline float maskedMaxOf64(const float* p, uint64_t bits) {
#if defined(__SSE2__)
    const __m128 none = _mm_set1_ps(negativeInfinity);
    __m128 a = none, b = none;
    // Each pass uses eight bits, the low nibble for p[i..i+3] and the next for p[i+4..i+7]. Lanes
    // whose bit is clear are replaced by -inf, so they cannot win.
    for (int i = 0; i < 64; i += 8, bits >>= 8) {
        const __m128 maskA = laneMasks.byNibble[bits & 15], maskB = laneMasks.byNibble[(bits >> 4) & 15];
        const __m128 x = _mm_or_ps(_mm_and_ps(maskA, _mm_loadu_ps(p + i)), _mm_andnot_ps(maskA, none));
        const __m128 y = _mm_or_ps(_mm_and_ps(maskB, _mm_loadu_ps(p + i + 4)), _mm_andnot_ps(maskB, none));
        a = _mm_max_ps(x, a);
        b = _mm_max_ps(y, b);
    }
    a = _mm_max_ps(a, b);
    return maxOfLanes(a);
#else
    float m = negativeInfinity;
    for (int i = 0; i < 64; ++i)
        if ((bits >> i) & 1 && p[i] > m) m = p[i];
    return m;
#endif
}

}  // namespace

TokenMask TokenMask::fromIds(std::vector<int32_t> ids, size_t vocabularySize) {
    TokenMask mask;
    // With 150000 entries, 4687 ids (149984 bits) become a list and 4688 ids (150016 bits) a
    // bitset.
    mask.count_ = ids.size();
    // A list costs 32 bits per token, a bitset one bit per vocabulary entry.
    if (ids.size() * 32 < vocabularySize) {
        // allows() searches this list by bisection, and argmax stops at the first id past the
        // logits, so both need ascending order.
        std::sort(ids.begin(), ids.end());
        mask.ids_ = std::move(ids);
    } else {
        mask.bits_.assign((vocabularySize + 63) / 64, 0);
        for (int32_t id : ids) mask.bits_[static_cast<size_t>(id) / 64] |= uint64_t{1} << (id % 64);
    }
    return mask;
}

bool TokenMask::allows(int32_t token) const {
    if (token < 0) return false;
    if (!bits_.empty()) {
        size_t word = static_cast<size_t>(token) / 64;
        return word < bits_.size() && (bits_[word] >> (token % 64)) & 1;
    }
    return std::binary_search(ids_.begin(), ids_.end(), token);
}

std::vector<int32_t> TokenMask::ids() const {
    if (bits_.empty()) return ids_;
    std::vector<int32_t> all;
    all.reserve(count_);
    // bits &= bits - 1 clears the lowest set bit, so ids come out ascending without testing all 64
    // positions.
    for (size_t w = 0; w < bits_.size(); ++w)
        for (uint64_t bits = bits_[w]; bits; bits &= bits - 1)
            all.push_back(static_cast<int32_t>(w * 64 + std::countr_zero(bits)));
    return all;
}

int32_t TokenMask::argmax(std::span<const float> logits, float* bestLogit) const {
    const size_t n = logits.size();
    int32_t best = -1;
    float bestValue = negativeInfinity;
    int32_t fallback = -1;  // lowest allowed id, for when no logit beats -inf

    if (bits_.empty()) {
        for (int32_t id : ids_) {
            if (static_cast<size_t>(id) >= n) break;
            if (fallback < 0) fallback = id;
            float v = logits[id];
            if (v > bestValue) {
                bestValue = v;
                best = id;
            }
        }
    } else {
        // Each word of 64 tokens goes through the vector max; only the first block holding the
        // best value is searched again for its index. A cut last word is read one by one.
        size_t bestBlock = SIZE_MAX;
        uint64_t bestBlockBits = 0;
        float bestBlockValue = negativeInfinity;
        // With 100 logits, words is at most 2: word 0 takes the block path and word 1 is cut at id
        // 100.
        const size_t words = std::min(bits_.size(), (n + 63) / 64);
        for (size_t w = 0; w < words; ++w) {
            uint64_t bits = bits_[w];
            if (!bits) continue;
            const size_t base = w * 64;
            if (fallback < 0) fallback = static_cast<int32_t>(base + std::countr_zero(bits));
            if (base + 64 <= n) {
                float m =
                    bits == ~uint64_t{0} ? maxOf64(logits.data() + base) : maskedMaxOf64(logits.data() + base, bits);
                // Strictly greater keeps the earliest block on a tie, which the lowest-id rule
                // needs.
                if (m > bestBlockValue) {
                    bestBlockValue = m;
                    bestBlock = base;
                    bestBlockBits = bits;
                }
                continue;
            }
            for (; bits; bits &= bits - 1) {
                size_t id = base + std::countr_zero(bits);
                if (id >= n) break;
                float v = logits[id];
                if (v > bestValue) {
                    bestValue = v;
                    best = static_cast<int32_t>(id);
                }
            }
        }
        if (bestBlock != SIZE_MAX) {
            size_t inBlock = bestBlock;
            for (uint64_t bits = bestBlockBits; bits; bits &= bits - 1) {
                inBlock = bestBlock + std::countr_zero(bits);
                if (logits[inBlock] == bestBlockValue) break;
            }
            // Full blocks and the cut word were tracked apart, so they are compared here; a tie
            // goes to the lower id.
            if (bestBlockValue > bestValue || (bestBlockValue == bestValue && static_cast<int32_t>(inBlock) < best)) {
                bestValue = bestBlockValue;
                best = static_cast<int32_t>(inBlock);
            }
        }
        // The first allowed bit may lie in the cut word beyond the logits, where the read below
        // would go out of range.
        if (fallback >= 0 && static_cast<size_t>(fallback) >= n) fallback = -1;
    }
    if (best < 0) {
        best = fallback;
        bestValue = best >= 0 ? logits[best] : negativeInfinity;
    }
    if (bestLogit) *bestLogit = bestValue;
    return best;
}

int32_t argmaxLogit(std::span<const float> values) {
    float bestValue = negativeInfinity;
    size_t bestBlock = SIZE_MAX, i = 0;
    for (; i + 64 <= values.size(); i += 64) {
        float m = maxOf64(values.data() + i);
        if (m > bestValue) {
            bestValue = m;
            bestBlock = i;
        }
    }
    int32_t best = -1;
    if (bestBlock != SIZE_MAX) {
        // The block maximum is one of the block's own values, so this search stops inside the
        // block.
        size_t j = bestBlock;
        while (!(values[j] == bestValue)) ++j;
        best = static_cast<int32_t>(j);
    }
    // The tail has fewer than 64 values and comes after the blocks, so strict comparison leaves a
    // tie with the earlier index.
    for (; i < values.size(); ++i)
        if (values[i] > bestValue) {
            bestValue = values[i];
            best = static_cast<int32_t>(i);
        }
    return best;
}

}  // namespace qx
