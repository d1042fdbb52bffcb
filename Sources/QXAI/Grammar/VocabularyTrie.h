// The model's token byte strings as a trie laid out in preorder, so that a whole subtree (every
// token sharing a prefix) is skipped with one jump once an automaton refuses that prefix.
// Immutable after construction; const calls are thread-safe.
//
//   qx::VocabularyTrie trie(tokenBytes, excluded);
//   trie.walk(state, [&](int32_t s, uint8_t b) { return automaton.next(s, b); },
//             [&](int32_t token, int32_t endState) { /* token readable from state */ });
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class VocabularyTrie {
public:
    // Tokens with no bytes, and those flagged in `excluded` (indexed by id, may be shorter), are left out.
    VocabularyTrie(const std::vector<std::string>& tokenBytes, const std::vector<bool>& excluded);

    // Calls onToken(token, endState) for every token the automaton reads whole from `state`.
    // `next(state, byte)` returns the following state or a negative value to refuse.
    template <class Next, class OnToken>
    void walk(int32_t state, Next&& next, OnToken&& onToken) const {
        std::vector<int32_t> stateAtDepth(maxDepth_ + 1);
        stateAtDepth[0] = state;
        const uint32_t end = static_cast<uint32_t>(nodes_.size()) - 1;  // the last node is a sentinel
        uint32_t i = 1;
        while (i < end) {
            const Node& node = nodes_[i];
            const int32_t s = next(stateAtDepth[node.depth - 1], node.byte);
            if (s < 0) {
                i = node.subtreeEnd;
                continue;
            }
            stateAtDepth[node.depth] = s;
            for (uint32_t t = node.firstToken, last = nodes_[i + 1].firstToken; t < last; ++t) onToken(tokens_[t], s);
            ++i;
        }
    }

    // Tokens spelling exactly a prefix of `text`, shortest first.
    std::vector<int32_t> prefixTokens(std::string_view text) const;

    size_t nodeCount() const { return nodes_.size(); }
    size_t tokenCount() const { return tokens_.size(); }

private:
    struct Node {
        uint32_t subtreeEnd = 0;  // first node after this node's subtree
        uint32_t firstToken = 0;  // this node's tokens are tokens_[firstToken, next node's firstToken)
        uint16_t depth = 0;
        uint8_t byte = 0;
    };
    std::vector<Node> nodes_;
    std::vector<int32_t> tokens_;  // token ids in byte order
    size_t maxDepth_ = 0;
};

}  // namespace qx
