// The parts of a tokenizer.json, compiled for encoding: added-token splitting, normalizer,
// pre-tokenizer, BPE model (byte-level, or SentencePiece-style with byte fallback),
// post-processor and decoder. Internal to Tokenizer; immutable after build, so const calls
// are thread-safe (each call makes its own regex matchers).
#pragma once

#include "QXCore/Error.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx {

// Lets maps keyed by std::string be searched with a string_view, without a copy.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Token text -> id, open addressing over the texts the model already stores (each text is kept
// once; the table holds only ids and hash bits). Much faster to build and probe than a node map
// of 150,000 strings.
class TokenIndex {
public:
    // Indexes every non-empty text; the lowest id wins when two ids share a text.
    void build(const std::vector<std::string>& texts);
    // -1 when absent.
    int32_t find(std::string_view text, const std::vector<std::string>& texts) const;

private:
    struct Slot {
        uint32_t hash = 0;
        int32_t id = -1;
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

// (left id, right id) -> (rank, merged id), open addressing: merges are probed for every
// adjacent pair while encoding, and a flat table keeps those probes to one cache line.
class MergeTable {
public:
    struct Merge {
        int32_t rank;
        int32_t merged;
    };
    void reserve(size_t count);
    // Keeps the first insertion of a pair (the best rank).
    void insert(int32_t left, int32_t right, Merge merge);
    const Merge* find(int32_t left, int32_t right) const;

private:
    struct Slot {
        uint64_t key = ~uint64_t(0);
        Merge merge{};
    };
    static uint64_t keyOf(int32_t left, int32_t right) { return (uint64_t(uint32_t(left)) << 32) | uint32_t(right); }
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t size_ = 0;
};

struct AddedToken {
    std::string content;
    int32_t id = 0;
    bool special = false;
    bool lstrip = false;
    bool rstrip = false;
};

struct NormalizerStep {
    enum class Kind { normalize, lowercase, replace, prepend, strip };
    Kind kind;
    const icu::Normalizer2* normalizer = nullptr;  // for normalize
    std::string pattern;                           // replace: the text to find
    std::string content;                           // replace: new text; prepend: the prefix
    bool left = false, right = false;              // strip
};

struct PreTokenizerStep {
    enum class Kind { split, byteLevel, metaspace };
    enum class Behavior { removed, isolated, mergedWithPrevious, mergedWithNext, contiguous };
    Kind kind;
    std::shared_ptr<icu::RegexPattern> regex;  // split by a pattern (or the byte-level default)
    std::string literal;                       // split by a fixed text
    Behavior behavior = Behavior::isolated;
    bool addPrefixSpace = false;      // byteLevel, metaspace
    std::string replacement;          // metaspace
    bool prependFirstOnly = false;    // metaspace: prepend_scheme "first"
    bool splitOnReplacement = false;  // metaspace
};

struct DecoderStep {
    enum class Kind { byteLevel, replace, byteFallback, fuse, strip, metaspace };
    Kind kind;
    std::string pattern, content;
    int start = 0, stop = 0;
    bool stripFirstSpace = false;
};

// tokenizer.json as read: the two large members (the vocabulary and the merges) are streamed
// straight into plain lists; the rest is kept as a small JSON tree.
struct RawTokenizerJson {
    nlohmann::json root;  // without model.vocab and model.merges
    bool hasVocab = false;
    std::vector<std::pair<std::string, int64_t>> vocab;
    bool hasMerges = false;
    std::vector<std::pair<std::string, std::string>> merges;  // a legacy "a b" text has an empty second
    bool legacyMerges = false;
};

// Parses tokenizer.json without building a tree for its hundreds of thousands of entries.
Result<RawTokenizerJson> parseTokenizerJson(std::string_view text);

class TokenizerModel {
public:
    static Result<std::unique_ptr<TokenizerModel>> build(const RawTokenizerJson& raw);

    std::vector<int32_t> encode(std::string_view text, bool addSpecialTokens) const;
    std::string decode(const int32_t* ids, size_t count, bool skipSpecial) const;

    const std::string& tokenBytes(int32_t id) const;
    std::optional<std::string> tokenText(int32_t id) const;
    std::optional<int32_t> tokenId(std::string_view token) const;
    int32_t find(std::string_view token) const { return index_.find(token, idToToken_); }
    size_t vocabularySize() const { return idToToken_.size(); }
    bool isSpecial(int32_t id) const;
    bool cleanUpSpaces = false;

private:
    TokenizerModel() = default;
    void encodeSegment(std::string_view text, bool atStart, std::vector<int32_t>& out) const;
    void encodeWord(std::string_view piece, std::vector<int32_t>& out) const;
    std::string normalize(std::string_view text) const;
    std::vector<std::string> preTokenize(std::string normalized, bool atStart) const;
    std::string decodeToken(int32_t id) const;

    // Vocabulary.
    TokenIndex index_;  // over idToToken_
    std::vector<std::string> idToToken_;
    std::vector<std::string> idToBytes_;
    std::vector<uint8_t> special_;
    MergeTable merges_;
    std::optional<int32_t> unkId_;
    bool byteFallback_ = false;
    bool fuseUnk_ = false;
    bool ignoreMerges_ = false;
    std::array<int32_t, 256> byteIds_{};  // "<0xXX>" tokens for byte fallback, -1 when absent
    bool byteLevelInput_ = false;         // pieces reach the model in the byte-level alphabet

    std::vector<AddedToken> added_;
    std::array<bool, 256> addedFirstByte_{};
    TextMap<size_t> addedByContent_;
    std::vector<size_t> addedLengths_;  // distinct content lengths, longest first

    std::vector<NormalizerStep> normalizers_;
    std::vector<PreTokenizerStep> preTokenizers_;
    std::vector<DecoderStep> decoders_;
    bool stripFirstSpace_ = false;                // a metaspace decoder drops the space it prepended
    std::vector<int32_t> prefixIds_, suffixIds_;  // what the post-processor adds
};

}  // namespace qx
