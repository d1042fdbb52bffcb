/*
 * Joins the byte automaton of a schema with a model's vocabulary, so that decoding can ask which
 * tokens may follow a state. Compilation runs in passes that build on each other: find the states
 * token sequences reach and their masks, work backwards to see which can still finish, drop tokens
 * that lead to dead ends, then spell the forced text. The lookups afterwards only read the
 * finished arrays, and they use the automaton's own state numbers.
 */
#include "QXAI/Grammar/TokenGrammar.h"

#include "QXAI/Grammar/GrammarError.h"

#include <algorithm>
#include <deque>

namespace qx {

namespace {

// Marked tokens are refused by advance even if their bytes would fit the grammar. Ids outside the
// vocabulary are ignored, and an id in both lists is simply marked twice.
std::vector<bool> excludedTokens(const TokenVocabulary& vocabulary) {
    std::vector<bool> excluded(vocabulary.tokenBytes.size(), false);
    auto mark = [&](int32_t id) {
        if (id >= 0 && static_cast<size_t>(id) < excluded.size()) excluded[id] = true;
    };
    for (int32_t id : vocabulary.endOfSequenceIds) mark(id);
    for (int32_t id : vocabulary.specialIds) mark(id);
    return excluded;
}

}  // namespace

// Members are initialized in declaration order and trie_ is built from tokenBytes_ and excluded_,
// so those two must stay declared before it.
TokenGrammar::TokenGrammar(JsonAutomaton automaton, const TokenVocabulary& vocabulary)
    : automaton_(std::move(automaton)),
      tokenBytes_(vocabulary.tokenBytes),
      excluded_(excludedTokens(vocabulary)),
      endOfSequence_(vocabulary.endOfSequenceIds),
      trie_(tokenBytes_, excluded_) {}

Result<std::shared_ptr<const TokenGrammar>> TokenGrammar::compile(std::string_view schemaText,
                                                                  const TokenVocabulary& vocabulary) {
    auto automaton = JsonAutomaton::compile(schemaText);
    if (!automaton) return automaton.error();
    return compile(std::move(*automaton), vocabulary);
}

Result<std::shared_ptr<const TokenGrammar>> TokenGrammar::compile(JsonAutomaton automaton,
                                                                  const TokenVocabulary& vocabulary) {
    std::shared_ptr<TokenGrammar> grammar(new TokenGrammar(std::move(automaton), vocabulary));
    TokenGrammar& g = *grammar;
    const JsonAutomaton& dfa = g.automaton_;
    const size_t stateCount = dfa.stateCount();
    const size_t vocabularySize = g.tokenBytes_.size();
    auto next = [&dfa](int32_t s, uint8_t b) { return dfa.next(s, b); };

    // Explore the states token sequences can reach from the start, with one trie walk each. The
    // masks first allow every readable token; states where some token leads to a dead end are
    // walked again below once it is known which states can still finish.
    g.maskIndex_.assign(stateCount, -1);
    std::vector<int32_t> reached;
    std::vector<std::vector<int32_t>> successors;
    std::vector<uint8_t> seen(stateCount, 0);
    std::deque<int32_t> pending{dfa.start()};
    g.maskIndex_[dfa.start()] = 0;
    while (!pending.empty()) {
        const int32_t state = pending.front();
        pending.pop_front();
        std::vector<int32_t> ids;
        std::vector<int32_t> next_states;
        std::fill(seen.begin(), seen.end(), 0);
        g.trie_.walk(state, next, [&](int32_t token, int32_t end) {
            ids.push_back(token);
            if (!seen[end]) {
                seen[end] = 1;
                next_states.push_back(end);
            }
        });
        for (int32_t s : next_states)
            if (g.maskIndex_[s] < 0) {
                // The index is the place this state's mask will take in masks_. The current state
                // is popped but not yet in reached, hence the 1: from the start, the first new
                // state gets 0 + 1 + 0 = 1 and the second 0 + 1 + 1 = 2. This holds only while
                // pending is first in, first out.
                g.maskIndex_[s] = static_cast<int32_t>(reached.size() + 1 + pending.size());
                pending.push_back(s);
            }
        reached.push_back(state);
        successors.push_back(std::move(next_states));
        g.masks_.push_back(TokenMask::fromIds(std::move(ids), vocabularySize));
    }

    // A state is live when the answer can be finished from it with the vocabulary's tokens.
    g.live_.assign(stateCount, 0);
    // The automaton promises a finish by bytes, not by tokens: if the vocabulary has t but nothing
    // to spell rue, the state after t is a dead end. Liveness therefore spreads backwards from
    // accepting states along token steps.
    std::vector<std::vector<int32_t>> predecessors(stateCount);
    for (size_t i = 0; i < reached.size(); ++i)
        for (int32_t s : successors[i]) predecessors[s].push_back(reached[i]);
    std::vector<int32_t> stack;
    for (int32_t s : reached)
        if (dfa.isAccepting(s)) {
            g.live_[s] = 1;
            stack.push_back(s);
        }
    while (!stack.empty()) {
        int32_t s = stack.back();
        stack.pop_back();
        for (int32_t p : predecessors[s])
            if (!g.live_[p]) {
                g.live_[p] = 1;
                stack.push_back(p);
            }
    }
    if (!g.live_[dfa.start()])
        return Error("The model's vocabulary cannot spell a complete answer for this schema",
                     GrammarError::unspellableGrammar);

    for (size_t i = 0; i < reached.size(); ++i) {
        const int32_t state = reached[i];
        if (!g.live_[state]) {
            // The entry is emptied but kept, because maskIndex_ relies on the positions in masks_.
            g.masks_[i] = TokenMask();
            continue;
        }
        bool leadsToDeadEnd =
            std::any_of(successors[i].begin(), successors[i].end(), [&](int32_t s) { return !g.live_[s]; });
        // A mask without dead successors is already right, so the second trie walk is spent only
        // where a token has to go.
        if (leadsToDeadEnd) {
            std::vector<int32_t> ids;
            g.trie_.walk(state, next, [&](int32_t token, int32_t end) {
                if (g.live_[end]) ids.push_back(token);
            });
            g.masks_[i] = TokenMask::fromIds(std::move(ids), vocabularySize);
        }
    }

    // Forced text and the longest tokens that spell it, so decoding can append them unasked.
    g.forcedText_.assign(stateCount, {});
    g.forcedTokens_.assign(stateCount, {});
    // advance reads maskIndex_ and live_, so this pass must come after both are final.
    for (int32_t state : reached) {
        if (!g.live_[state]) continue;
        std::string text = dfa.forcedText(state);
        std::vector<int32_t> tokens;
        size_t position = 0;
        int32_t current = state;
        while (position < text.size()) {
            std::vector<int32_t> candidates = g.trie_.prefixTokens(std::string_view(text).substr(position));
            int32_t chosen = -1, chosenEnd = -1;
            // Candidates are tried from the back, longest first, and one that leads to a dead end
            // gives way to a shorter one. Earlier choices are not revisited: when no candidate
            // fits, the tokens cover only a beginning of the text, while forcedText_ keeps it
            // whole.
            for (auto it = candidates.rbegin(); it != candidates.rend() && chosen < 0; ++it) {
                int32_t end = g.advance(current, *it);
                if (end >= 0) {
                    chosen = *it;
                    chosenEnd = end;
                }
            }
            if (chosen < 0) break;
            tokens.push_back(chosen);
            position += g.tokenBytes_[chosen].size();
            current = chosenEnd;
        }
        g.forcedText_[state] = std::move(text);
        g.forcedTokens_[state] = std::move(tokens);
    }

    g.statistics_.automatonStates = stateCount;
    g.statistics_.maskedStates = reached.size();
    g.statistics_.trieNodes = g.trie_.nodeCount();
    for (const TokenMask& m : g.masks_) {
        if (m.isDense()) {
            ++g.statistics_.denseMasks;
            // One bit per token, rounded up: 32000 tokens take 4000 bytes, while a sparse mask of
            // 10 ids takes 40.
            g.statistics_.maskBytes += (vocabularySize + 7) / 8;
        } else {
            g.statistics_.maskBytes += m.count() * sizeof(int32_t);
        }
    }
    return std::shared_ptr<const TokenGrammar>(std::move(grammar));
}

// The view points into the grammar's own storage and must not outlive it; an id outside the
// vocabulary gives an empty view.
std::string_view TokenGrammar::tokenBytes(int32_t token) const {
    if (token < 0 || static_cast<size_t>(token) >= tokenBytes_.size()) return {};
    return tokenBytes_[token];
}

bool TokenGrammar::isEndOfSequence(int32_t token) const {
    return std::find(endOfSequence_.begin(), endOfSequence_.end(), token) != endOfSequence_.end();
}

// Tokens without bytes are refused too, because they would leave the state unchanged and count as
// progress. The result is also dead when the automaton allows the bytes but the vocabulary cannot
// finish from where they end.
int32_t TokenGrammar::advance(int32_t state, int32_t token) const {
    if (state < 0 || token < 0 || static_cast<size_t>(token) >= tokenBytes_.size()) return JsonAutomaton::dead;
    if (excluded_[token] || tokenBytes_[token].empty()) return JsonAutomaton::dead;
    int32_t end = automaton_.run(state, tokenBytes_[token]);
    if (end < 0 || maskIndex_[end] < 0 || !live_[end]) return JsonAutomaton::dead;
    return end;
}

const TokenMask& TokenGrammar::mask(int32_t state) const {
    static const TokenMask none;
    if (state < 0 || static_cast<size_t>(state) >= maskIndex_.size() || maskIndex_[state] < 0) return none;
    return masks_[maskIndex_[state]];
}

}  // namespace qx
