/*
 * Turns text into token ids and ids back into bytes, using tables that must be filled before these
 * calls. Encoding first cuts out added tokens, then sends each stretch of text between them
 * through normalize, preTokenize and encodeWord, which applies the merges. Two open-addressing
 * hash tables support this: MergeTable maps a pair of ids to its merge, and TokenIndex maps a
 * token's text to its id. Decoding joins the stored bytes of each id and then applies the steps
 * that need the whole text, while decodeToken works out the bytes of one token alone. The encoding
 * and decoding methods are const and keep their working state in locals.
 */
#include "QXAI/Tokenizer/TokenizerModel.h"

#include "QXAI/Tokenizer/ByteLevel.h"
#include "QXAI/Tokenizer/Utf8.h"
#include "QXCore/Text.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <queue>

namespace qx {
namespace {

using Range = std::pair<size_t, size_t>;

// Every non-empty match of `regex` in `s`, as byte ranges (the UTF-8 text is matched in place).
std::vector<Range> regexMatches(const icu::RegexPattern& regex, std::string_view s) {
    // If ICU reports an error, the ranges found so far are returned, possibly none; splitPiece
    // then leaves the unmatched rest in one piece.
    std::vector<Range> ranges;
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the bytes of s without copying them, and its native indexes are UTF-8 byte
    // offsets, which is why start64 and end64 can be used directly as positions in s.
    UText* ut = utext_openUTF8(nullptr, s.data(), int64_t(s.size()), &status);
    if (U_FAILURE(status)) return ranges;
    {
        // The enclosing block destroys the matcher before utext_close releases the text it was
        // reading.
        std::unique_ptr<icu::RegexMatcher> matcher(regex.matcher(status));
        if (U_SUCCESS(status) && matcher) {
            matcher->reset(ut);
            while (matcher->find(status) && U_SUCCESS(status)) {
                const int64_t b = matcher->start64(status), e = matcher->end64(status);
                if (U_FAILURE(status)) break;
                if (e > b) ranges.emplace_back(size_t(b), size_t(e));
            }
        }
    }
    utext_close(ut);
    return ranges;
}

// Matches do not overlap, because the search resumes after the previous match: "aa" in "aaa" gives
// only the range 0 to 2.
std::vector<Range> literalMatches(std::string_view literal, std::string_view s) {
    std::vector<Range> ranges;
    for (size_t at = s.find(literal); at != std::string_view::npos; at = s.find(literal, at + literal.size())) {
        ranges.emplace_back(at, at + literal.size());
    }
    return ranges;
}

// Cuts s at the matches, which must be in ascending order and must not overlap. With "a--b" and a
// match on each "-", removed gives "a", "b"; isolated gives "a", "-", "-", "b"; contiguous gives
// "a", "--", "b"; mergedWithPrevious gives "a-", "-", "b"; mergedWithNext gives "a", "-", "-b".
void splitPiece(const std::string& s, const std::vector<Range>& matches, PreTokenizerStep::Behavior behavior,
                std::vector<std::string>& out) {
    using B = PreTokenizerStep::Behavior;
    size_t prev = 0;
    bool lastWasMatch = false;
    size_t lastMatchEnd = std::string::npos;
    for (const auto& [b, e] : matches) {
        switch (behavior) {
            case B::removed:
                if (b > prev) out.push_back(s.substr(prev, b - prev));
                prev = e;
                break;
            case B::isolated:
                if (b > prev) out.push_back(s.substr(prev, b - prev));
                out.push_back(s.substr(b, e - b));
                prev = e;
                break;
            case B::contiguous:
                if (b > prev) {
                    out.push_back(s.substr(prev, b - prev));
                    lastWasMatch = false;
                }
                if (lastWasMatch && lastMatchEnd == b)
                    out.back() += s.substr(b, e - b);
                else
                    out.push_back(s.substr(b, e - b));
                lastWasMatch = true;
                lastMatchEnd = e;
                prev = e;
                break;
            case B::mergedWithPrevious:
                out.push_back(s.substr(prev, e - prev));
                prev = e;
                break;
            case B::mergedWithNext:
                if (b > prev) out.push_back(s.substr(prev, b - prev));
                // Leaves the match itself unconsumed, so it opens the next piece; a match at
                // offset 0 therefore adds no empty piece.
                prev = b;
                break;
        }
    }
    // Emits the tail after the last match, which is the whole of s when nothing matched. An empty
    // s gives no piece.
    if (prev < s.size()) out.push_back(s.substr(prev));
}

// Works in one pass over the original text, so inserted text is not searched again: replacing "a"
// with "aa" ends normally and doubles each "a".
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    size_t prev = 0;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, prev)) {
        out.append(s, prev, at - prev);
        out.append(to);
        prev = at + from.size();
    }
    // Since from is not empty, a match moves prev past 0; prev still at 0 means there was none,
    // and s stays untouched.
    if (prev == 0) return;
    out.append(s, prev);
    s = std::move(out);
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// "<0xAB>" names a byte.
std::optional<unsigned char> fallbackByte(std::string_view token) {
    // The form is exactly six characters with two hex digits in either case: "<0x0A>" gives 0 * 16
    // + 10 = 10.
    if (token.size() != 6 || token.substr(0, 3) != "<0x" || token[5] != '>') return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    const int hi = hex(token[3]), lo = hex(token[4]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<unsigned char>(hi * 16 + lo);
}

// Removes up to start copies of content from the front, then up to stop copies from the end. With
// content " ", start 1 and stop 0, "  a " becomes " a ". The size test in the second loop keeps
// the subtraction from wrapping when s is shorter than content.
void stripChars(std::string& s, const std::string& content, int start, int stop) {
    if (content.empty()) return;
    for (int i = 0; i < start && s.compare(0, content.size(), content) == 0; ++i) s.erase(0, content.size());
    for (int i = 0;
         i < stop && s.size() >= content.size() && s.compare(s.size() - content.size(), content.size(), content) == 0;
         ++i) {
        s.erase(s.size() - content.size());
    }
}

uint32_t hashText(std::string_view s) {
    // FNV-1a: short keys, one pass, good enough spread for an open-addressing table.
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

}  // namespace

// Discards the current entries as well as choosing the size, so a caller that wants to keep them
// must move them out first, as insert does. The capacity is a power of two: 12 entries fit in 16
// slots, while 13 need 32.
void MergeTable::reserve(size_t count) {
    // Load at most 3/4: short probe runs without doubling the memory of 500,000-merge files.
    size_t capacity = 16;
    while (capacity * 3 < count * 4) capacity *= 2;
    slots_.assign(capacity, Slot{});
    // With a power-of-two capacity, a bitwise AND with this mask wraps a probe position around the
    // table.
    mask_ = capacity - 1;
    size_ = 0;
}

void MergeTable::insert(int32_t left, int32_t right, Merge merge) {
    // Grows before the new entry would push the load past 3/4. Asking for one and a half times the
    // old slot count doubles the capacity: 16 slots ask for 24 entries and get 32. This also sets
    // up a table that was never reserved.
    if ((size_ + 1) * 4 > slots_.size() * 3) {
        std::vector<Slot> old;
        old.swap(slots_);
        reserve(std::max<size_t>(16, old.size() * 3 / 2));
        for (const Slot& slot : old) {
            // The key holds the left id in its upper 32 bits and the right id in its lower 32, so
            // the pair can be recovered from it and placed again under the new mask.
            if (slot.key != ~uint64_t(0)) insert(int32_t(slot.key >> 32), int32_t(uint32_t(slot.key)), slot.merge);
        }
    }
    const uint64_t key = keyOf(left, right);
    if (key == ~uint64_t(0)) return;  // the empty-slot marker; no real id pair is (-1, -1)
    // The multiplication mixes both ids into the bits that pick the slot, and the shift skips the
    // less mixed low bits. Probing then goes slot by slot and is sure to end, because the load
    // limit leaves empty slots.
    for (size_t at = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask_;; at = (at + 1) & mask_) {
        Slot& slot = slots_[at];
        // The first merge stored for a pair wins; a later duplicate is ignored and does not count
        // in size_.
        if (slot.key == key) return;
        if (slot.key == ~uint64_t(0)) {
            slot = {key, merge};
            ++size_;
            return;
        }
    }
}

const MergeTable::Merge* MergeTable::find(int32_t left, int32_t right) const {
    const uint64_t key = keyOf(left, right);
    // A table without slots has nothing to probe, and the marker key would otherwise match an
    // empty slot.
    if (slots_.empty() || key == ~uint64_t(0)) return nullptr;
    // The start slot and step must stay identical to those in insert, or stored pairs would no
    // longer be found.
    for (size_t at = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask_;; at = (at + 1) & mask_) {
        const Slot& slot = slots_[at];
        if (slot.key == key) return &slot.merge;
        if (slot.key == ~uint64_t(0)) return nullptr;
    }
}

// Indexes each non-empty text by its position, which is its id. Slots hold only the hash and the
// id, not the text, so find must be given the same list. The table has at least twice as many
// slots as texts: 8 texts get 16 slots, 9 get 32.
void TokenIndex::build(const std::vector<std::string>& texts) {
    size_t capacity = 16;
    while (capacity < texts.size() * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (size_t id = 0; id < texts.size(); ++id) {
        const std::string& text = texts[id];
        if (text.empty()) continue;
        const uint32_t h = hashText(text);
        for (size_t at = h & mask_;; at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.id < 0) {
                slot = {h, int32_t(id)};
                break;
            }
            // The text is already indexed under a lower id, and that id is kept.
            if (slot.hash == h && texts[slot.id] == text) break;
        }
    }
}

// Returns -1 for an unknown text. The stored hash is compared first, so strings are compared only
// when the full 32-bit hashes agree.
int32_t TokenIndex::find(std::string_view text, const std::vector<std::string>& texts) const {
    if (slots_.empty()) return -1;
    const uint32_t h = hashText(text);
    for (size_t at = h & mask_;; at = (at + 1) & mask_) {
        const Slot& slot = slots_[at];
        // Entries are never removed one by one, so an empty slot proves that the text is not
        // further along the probe run.
        if (slot.id < 0) return -1;
        if (slot.hash == h && texts[slot.id] == text) return slot.id;
    }
}

std::vector<int32_t> TokenizerModel::encode(std::string_view text, bool addSpecialTokens) const {
    std::vector<int32_t> out;
    out.reserve(text.size() / 3 + 8);
    if (addSpecialTokens) out.insert(out.end(), prefixIds_.begin(), prefixIds_.end());

    // Added tokens are found in the raw text first, leftmost and longest; the text between
    // them goes through the normalizer, the pre-tokenizer and the model.
    size_t segmentStart = 0, i = 0;
    while (i < text.size()) {
        const AddedToken* found = nullptr;
        // Checking the first byte avoids the substring lookups at positions where no added token
        // can start.
        if (addedFirstByte_[static_cast<unsigned char>(text[i])]) {
            // The first length that hits wins, so addedLengths_ must run from longest to shortest
            // for the longest token to be preferred.
            for (size_t length : addedLengths_) {
                if (i + length > text.size()) continue;
                if (auto it = addedByContent_.find(text.substr(i, length)); it != addedByContent_.end()) {
                    found = &added_[it->second];
                    break;
                }
            }
        }
        if (!found) {
            ++i;
            continue;
        }
        size_t segmentEnd = i;
        // Whitespace before the token is left out of the segment, but the loop stops at
        // segmentStart and so never reaches back into the previous token. For a token "<x>" with
        // both lstrip and rstrip, "a <x> b" gives the segment "a", the token, then the segment
        // "b".
        if (found->lstrip)
            while (segmentEnd > segmentStart && isAsciiSpace(text[segmentEnd - 1])) --segmentEnd;
        if (segmentEnd > segmentStart) {
            // Only a segment that begins at offset 0 counts as the start of the text; one that
            // follows an added token does not, which matters for the metaspace prefix.
            encodeSegment(text.substr(segmentStart, segmentEnd - segmentStart), segmentStart == 0, out);
        }
        out.push_back(found->id);
        i += found->content.size();
        if (found->rstrip)
            while (i < text.size() && isAsciiSpace(text[i])) ++i;
        segmentStart = i;
    }
    if (segmentStart < text.size()) encodeSegment(text.substr(segmentStart), segmentStart == 0, out);

    if (addSpecialTokens) out.insert(out.end(), suffixIds_.begin(), suffixIds_.end());
    return out;
}

// Applies the steps in their stored order, each to the result of the one before, so reordering
// them can change the ids.
std::string TokenizerModel::normalize(std::string_view text) const {
    std::string s(text);
    for (const auto& step : normalizers_) {
        switch (step.kind) {
            case NormalizerStep::Kind::normalize: {
                UErrorCode status = U_ZERO_ERROR;
                // Text that is already in normal form skips the conversion and its extra buffer.
                if (step.normalizer->isNormalizedUTF8(icu::StringPiece(s.data(), int32_t(s.size())), status) &&
                    U_SUCCESS(status)) {
                    break;
                }
                // ICU calls do nothing when they are handed a failed status, so an error from the
                // check above must be cleared before converting.
                status = U_ZERO_ERROR;
                std::string normalized;
                icu::StringByteSink<std::string> sink(&normalized);
                step.normalizer->normalizeUTF8(0, icu::StringPiece(s.data(), int32_t(s.size())), sink, nullptr, status);
                // If the conversion fails, the text goes on as it was instead of being lost.
                if (U_SUCCESS(status)) s = std::move(normalized);
                break;
            }
            case NormalizerStep::Kind::lowercase: s = text::lowercased(s); break;
            case NormalizerStep::Kind::replace: replaceAll(s, step.pattern, step.content); break;
            case NormalizerStep::Kind::prepend:
                // Empty text stays empty, so encodeSegment can still drop it instead of encoding a
                // lone prefix.
                if (!s.empty()) s = step.content + s;
                break;
            case NormalizerStep::Kind::strip: {
                size_t b = 0, e = s.size();
                if (step.left)
                    while (b < e && isAsciiSpace(s[b])) ++b;
                if (step.right)
                    while (e > b && isAsciiSpace(s[e - 1])) --e;
                s = s.substr(b, e - b);
                break;
            }
        }
    }
    return s;
}

// Each step reads all pieces and writes its results to next, which then becomes the input of the
// following step. Order is kept throughout, as the ids are emitted in piece order.
std::vector<std::string> TokenizerModel::preTokenize(std::string normalized, bool atStart) const {
    std::vector<std::string> pieces;
    pieces.push_back(std::move(normalized));
    std::vector<std::string> next;
    for (const auto& step : preTokenizers_) {
        next.clear();
        for (size_t p = 0; p < pieces.size(); ++p) {
            std::string& piece = pieces[p];
            switch (step.kind) {
                case PreTokenizerStep::Kind::split:
                    splitPiece(piece,
                               step.regex ? regexMatches(*step.regex, piece) : literalMatches(step.literal, piece),
                               step.behavior, next);
                    break;
                case PreTokenizerStep::Kind::byteLevel: {
                    // The space goes in before matching because the regex ranges are offsets into
                    // the final piece. Unlike the metaspace step, this one does it for each piece,
                    // not just the first.
                    if (step.addPrefixSpace && !piece.empty() && piece[0] != ' ') piece.insert(0, 1, ' ');
                    if (step.regex) {
                        std::vector<std::string> words;
                        // Isolated keeps the text between matches as words of its own, so nothing
                        // is dropped. The byte encoding comes after the split because the regex
                        // must see the original characters.
                        splitPiece(piece, regexMatches(*step.regex, piece), PreTokenizerStep::Behavior::isolated,
                                   words);
                        for (auto& w : words) next.push_back(bytelevel::encode(w));
                    } else {
                        next.push_back(bytelevel::encode(piece));
                    }
                    break;
                }
                case PreTokenizerStep::Kind::metaspace: {
                    replaceAll(piece, " ", step.replacement);
                    // With prependFirstOnly, the prefix goes only to the first piece of a segment
                    // that starts the text.
                    const bool prepend = step.addPrefixSpace && (!step.prependFirstOnly || (atStart && p == 0));
                    // A piece that already begins with the replacement gets no second one: with
                    // "▁", both "a" and " a" end up as "▁a".
                    if (prepend && piece.compare(0, step.replacement.size(), step.replacement) != 0) {
                        piece.insert(0, step.replacement);
                    }
                    if (step.splitOnReplacement) {
                        // Each replacement mark opens a new piece, so "▁a▁b" becomes "▁a" and
                        // "▁b".
                        splitPiece(piece, literalMatches(step.replacement, piece),
                                   PreTokenizerStep::Behavior::mergedWithNext, next);
                    } else {
                        next.push_back(std::move(piece));
                    }
                    break;
                }
            }
        }
        pieces.swap(next);
    }
    return pieces;
}

// Each piece is encoded by itself, so a merge can never join characters across a piece boundary.
void TokenizerModel::encodeSegment(std::string_view text, bool atStart, std::vector<int32_t>& out) const {
    std::string normalized = normalize(text);
    if (normalized.empty()) return;
    for (const auto& piece : preTokenize(std::move(normalized), atStart)) {
        if (!piece.empty()) encodeWord(piece, out);
    }
}

// BPE on one piece: start from single characters (bytes through the fallback when a character
// is not in the vocabulary) and apply the best-ranked merge until none applies; equal ranks
// merge leftmost first.
void TokenizerModel::encodeWord(std::string_view piece, std::vector<int32_t>& out) const {
    // A piece that is a token as a whole is emitted directly here; any other piece still goes
    // through the merges below.
    if (ignoreMerges_) {
        if (const int32_t id = find(piece); id >= 0) {
            out.push_back(id);
            return;
        }
    }
    // A linked list held in a vector: prev and next are indexes, with -1 for no neighbour. Merging
    // unlinks a symbol without erasing it, so the indexes held by queued candidates stay valid.
    struct Symbol {
        int32_t id;
        int32_t prev;
        int32_t next;
    };
    std::vector<Symbol> symbols;
    symbols.reserve(piece.size());
    auto pushSymbol = [&](int32_t id) {
        const int32_t index = int32_t(symbols.size());
        symbols.push_back({id, index - 1, index + 1});
    };
    for (size_t i = 0; i < piece.size();) {
        const size_t n = utf8::sequenceLength(piece, i);
        if (const int32_t id = find(piece.substr(i, n)); id >= 0) {
            pushSymbol(id);
        } else {
            // The fallback is all or nothing for a character: if one of its bytes has no id, the
            // whole character is treated as unknown. A two-byte character whose bytes all have ids
            // becomes two symbols.
            bool allBytes = byteFallback_;
            for (size_t k = 0; allBytes && k < n; ++k)
                allBytes = byteIds_[static_cast<unsigned char>(piece[i + k])] >= 0;
            if (allBytes) {
                for (size_t k = 0; k < n; ++k) pushSymbol(byteIds_[static_cast<unsigned char>(piece[i + k])]);
            } else if (unkId_) {
                // With fuseUnk_, a run of unknown characters yields a single unknown token.
                if (!(fuseUnk_ && !symbols.empty() && symbols.back().id == *unkId_)) pushSymbol(*unkId_);
            }
            // Without an unknown token the character is dropped, as there is nothing to emit.
        }
        i += n;
    }
    if (symbols.empty()) return;
    // pushSymbol links each symbol to the index after it, which does not exist for the last one.
    symbols.back().next = -1;

    // Records the two ids as they were when the pair was queued, so that a later change to either
    // symbol can be noticed. With std::greater the queue yields the lowest rank first.
    struct Candidate {
        int32_t rank;
        int32_t left;
        int32_t leftId;
        int32_t rightId;
        bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    // Accepts -1 as left, so the caller can pass a prev link without checking it.
    auto consider = [&](int32_t left) {
        if (left < 0) return;
        const int32_t right = symbols[left].next;
        if (right < 0) return;
        if (const MergeTable::Merge* merge = merges_.find(symbols[left].id, symbols[right].id)) {
            queue.push({merge->rank, left, symbols[left].id, symbols[right].id});
        }
    };
    for (int32_t i = 0; i + 1 < int32_t(symbols.size()); ++i) consider(i);
    // Take "abc" with merges a+b at rank 0, ab+c at rank 1 and b+c at rank 2. The queue starts
    // with a+b and b+c. Popping a+b turns symbol 0 into "ab" and queues ab+c, which comes next and
    // gives "abc". The old b+c entry is popped last and skipped, because symbol 1 now has id -1.
    while (!queue.empty()) {
        const Candidate c = queue.top();
        queue.pop();
        Symbol& left = symbols[c.left];
        // Stale entries: the left symbol was merged away or changed, or its neighbour did.
        if (left.id != c.leftId || left.next < 0 || symbols[left.next].id != c.rightId) continue;
        // The pair was found when it was queued and the table does not change during encoding, so
        // this lookup succeeds.
        const MergeTable::Merge* merge = merges_.find(c.leftId, c.rightId);
        const int32_t removed = left.next;
        left.id = merge->merged;
        left.next = symbols[removed].next;
        if (left.next >= 0) symbols[left.next].prev = c.left;
        // Queued ids are not negative, so -1 makes each remaining candidate that starts at the
        // removed symbol stale.
        symbols[removed].id = -1;
        // Only the pairs on either side of the merged symbol are new; the others are already in
        // the queue.
        consider(left.prev);
        consider(c.left);
    }
    // A merge removes the right-hand symbol, so index 0 always survives as the head of the list.
    for (int32_t i = 0; i >= 0; i = symbols[i].next) out.push_back(symbols[i].id);
}

// Expects an id within the vocabulary tables. The decoder steps run on this one token in order,
// except that a strip after a fuse is left out: it concerns the joined text, and decode applies it
// there.
std::string TokenizerModel::decodeToken(int32_t id) const {
    std::string s = idToToken_[id];
    if (special_[id]) return s;
    bool fused = false;
    for (const auto& step : decoders_) {
        switch (step.kind) {
            case DecoderStep::Kind::byteLevel: s = bytelevel::decode(s); break;
            case DecoderStep::Kind::replace: replaceAll(s, step.pattern, step.content); break;
            case DecoderStep::Kind::byteFallback:
                // Text that does not name a byte passes through unchanged; "<0x0A>" becomes the
                // single byte 10.
                if (auto b = fallbackByte(s)) s = std::string(1, char(*b));
                break;
            case DecoderStep::Kind::fuse: fused = true; break;
            case DecoderStep::Kind::strip:
                if (!fused) stripChars(s, step.content, step.start, step.stop);
                break;
            case DecoderStep::Kind::metaspace: replaceAll(s, step.pattern, " "); break;
        }
    }
    return s;
}

std::string TokenizerModel::decode(const int32_t* ids, size_t count, bool skipSpecial) const {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const int32_t id = ids[i];
        if (id < 0 || size_t(id) >= idToBytes_.size()) continue;
        if (skipSpecial && special_[id]) continue;
        // Drops one leading space while nothing has been written yet, so tokens " a" and " b" give
        // "a b". The space of a special token is kept.
        if (out.empty() && stripFirstSpace_ && !special_[id] && !idToBytes_[id].empty() && idToBytes_[id][0] == ' ') {
            out.append(idToBytes_[id], 1);
        } else {
            out += idToBytes_[id];
        }
    }
    bool fused = false;
    // Runs just the strip steps that follow a fuse, on the joined text; the per-token bytes cannot
    // account for these.
    for (const auto& step : decoders_) {
        if (step.kind == DecoderStep::Kind::fuse) fused = true;
        if (fused && step.kind == DecoderStep::Kind::strip) stripChars(out, step.content, step.start, step.stop);
    }
    if (cleanUpSpaces) {
        static const std::pair<const char*, const char*> cleanups[] = {
            {" .", "."},     {" ?", "?"},   {" !", "!"},   {" ,", ","},     {" ' ", "'"},
            {" n't", "n't"}, {" 'm", "'m"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"}};
        // The replacements run in list order over the whole text, so "Hi , you" becomes "Hi, you".
        for (const auto& [from, to] : cleanups) replaceAll(out, from, to);
    }
    // Must come last and on the joined text, because the bytes of one character may be spread over
    // several tokens.
    return utf8::sanitized(out);
}

// Returns a reference, so an id out of range needs a static empty string to refer to.
const std::string& TokenizerModel::tokenBytes(int32_t id) const {
    static const std::string empty;
    if (id < 0 || size_t(id) >= idToBytes_.size()) return empty;
    return idToBytes_[id];
}

std::optional<std::string> TokenizerModel::tokenText(int32_t id) const {
    // An id within range whose text is empty counts as not existing.
    if (id < 0 || size_t(id) >= idToToken_.size() || idToToken_[id].empty()) return std::nullopt;
    return idToToken_[id];
}

std::optional<int32_t> TokenizerModel::tokenId(std::string_view token) const {
    if (const int32_t id = find(token); id >= 0) return id;
    return std::nullopt;
}

bool TokenizerModel::isSpecial(int32_t id) const {
    return id >= 0 && size_t(id) < special_.size() && special_[id];
}

}  // namespace qx
