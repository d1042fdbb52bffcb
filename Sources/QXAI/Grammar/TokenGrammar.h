// A JSON schema compiled against one model vocabulary: the byte automaton, the allowed-token
// mask of every state a token sequence can reach, and the tokens that spell forced text.
// Built once per loaded model (tens of milliseconds for a 150k vocabulary) and shared by every
// generation; immutable afterwards, so all const calls are thread-safe.
//
//   qx::TokenVocabulary vocabulary{tokenizer.allTokenBytes(), {eosId}, {imStartId, imEndId}};
//   auto grammar = qx::TokenGrammar::compile(qx::FileCard::jsonSchema(), vocabulary);
//   if (!grammar) return grammar.error();       // unsupported schema or unusable vocabulary
//   int32_t s = (*grammar)->start();
//   s = (*grammar)->advance(s, tokenId);         // -1 when the token is not allowed there
#pragma once

#include "QXAI/Grammar/JsonAutomaton.h"
#include "QXAI/Grammar/TokenMask.h"
#include "QXAI/Grammar/VocabularyTrie.h"
#include "QXCore/Error.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct TokenVocabulary {
    // The bytes each token stands for (after undoing the byte-level encoding), index = token id.
    // Empty entries (padding rows) are never allowed.
    std::vector<std::string> tokenBytes;
    // Allowed only once the answer is complete; choosing one earlier ends generation prematurely.
    std::vector<int32_t> endOfSequenceIds;
    // Control tokens (chat markers, image pads, ...) whose text must never appear in the answer.
    std::vector<int32_t> specialIds;
};

class TokenGrammar {
public:
    static Result<std::shared_ptr<const TokenGrammar>> compile(std::string_view schemaText,
                                                               const TokenVocabulary& vocabulary);
    static Result<std::shared_ptr<const TokenGrammar>> compile(JsonAutomaton automaton,
                                                               const TokenVocabulary& vocabulary);

    const JsonAutomaton& automaton() const { return automaton_; }
    int32_t start() const { return automaton_.start(); }
    size_t vocabularySize() const { return tokenBytes_.size(); }
    std::string_view tokenBytes(int32_t token) const;
    std::span<const int32_t> endOfSequenceIds() const { return endOfSequence_; }
    bool isEndOfSequence(int32_t token) const;

    // The state after `token`, or -1 when the token may not follow `state` (special tokens,
    // refused bytes, or a state from which the vocabulary cannot finish the answer).
    int32_t advance(int32_t state, int32_t token) const;
    bool isComplete(int32_t state) const { return automaton_.isComplete(state); }
    bool isAccepting(int32_t state) const { return automaton_.isAccepting(state); }
    // Text tokens allowed in `state` (never the end-of-sequence ids). Only states reached by
    // advance() have a mask; others get an empty one.
    const TokenMask& mask(int32_t state) const;
    // The bytes every answer must continue with from `state`, and tokens spelling as much of
    // them as the vocabulary can, longest token first (empty when nothing is forced).
    const std::string& forcedText(int32_t state) const { return forcedText_[state]; }
    std::span<const int32_t> forcedTokens(int32_t state) const { return forcedTokens_[state]; }

    struct Statistics {
        size_t automatonStates = 0;
        size_t maskedStates = 0;  // states a token sequence can reach
        size_t denseMasks = 0;
        size_t trieNodes = 0;
        size_t maskBytes = 0;
    };
    const Statistics& statistics() const { return statistics_; }

private:
    TokenGrammar(JsonAutomaton automaton, const TokenVocabulary& vocabulary);

    JsonAutomaton automaton_;
    std::vector<std::string> tokenBytes_;
    std::vector<bool> excluded_;
    std::vector<int32_t> endOfSequence_;
    VocabularyTrie trie_;
    std::vector<int32_t> maskIndex_;  // per automaton state, -1 when unreachable by tokens
    std::vector<TokenMask> masks_;
    std::vector<uint8_t> live_;  // the vocabulary can still finish the answer from here
    std::vector<std::string> forcedText_;
    std::vector<std::vector<int32_t>> forcedTokens_;
    Statistics statistics_;
};

}  // namespace qx
