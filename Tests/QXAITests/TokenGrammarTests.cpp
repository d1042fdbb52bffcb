/*
 * Compiles the grammar of the FileCard JSON schema over a synthetic vocabulary and holds its
 * masks, forced tokens and refusals against plain byte runs and fixed expectations. The tests
 * build their own vocabulary and grammar; two of them first search for the states that masked
 * tokens reach, then check the grammar's answer in each. A negative state means refusal, so the
 * result of advance is tested for its sign before it serves as the next state.
 */
#include "QXAI/Grammar/TokenGrammar.h"
#include "QXAITests/GrammarTestSupport.h"
#include "QXCore/FileCard.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace qx {
namespace {

// Every state a token sequence reaches, by breadth-first search over the masks.
std::vector<int32_t> reachableStates(const TokenGrammar& g) {
    std::vector<int32_t> states;
    std::set<int32_t> seen{g.start()};
    std::deque<int32_t> pending{g.start()};
    while (!pending.empty()) {
        int32_t s = pending.front();
        pending.pop_front();
        states.push_back(s);
        for (int32_t token : g.mask(s).ids()) {
            int32_t next = g.advance(s, token);
            // insert reports false for a state already met, so each state is queued once and loops
            // in the grammar cannot keep the search running.
            if (next >= 0 && seen.insert(next).second) pending.push_back(next);
        }
    }
    return states;
}

TEST(TokenGrammar, MasksAreExactlyTheTokensTheAutomatonReads) {
    // With every single byte in the vocabulary any readable token can be finished, so the mask
    // must equal a plain run of each token's bytes, special tokens excepted.
    qxtest::SyntheticVocabulary synthetic;
    auto grammar = TokenGrammar::compile(FileCard::jsonSchema(), synthetic.vocabulary);
    ASSERT_TRUE(grammar.ok()) << grammar.error().message;
    const TokenGrammar& g = **grammar;
    const auto& bytes = synthetic.vocabulary.tokenBytes;
    std::vector<int32_t> states = reachableStates(g);
    EXPECT_EQ(states.size(), g.statistics().maskedStates);
    for (int32_t state : states) {
        std::vector<int32_t> expected;
        // A complete state leaves the expectation empty: its mask must allow no token at all.
        if (!g.isComplete(state))
            for (int32_t id = 0; id < static_cast<int32_t>(bytes.size()); ++id) {
                bool special = id == synthetic.imStart || id == synthetic.imEnd || id == synthetic.endOfText;
                // Entries without bytes are left out because running nothing cannot fail and would
                // make them look readable.
                if (!special && !bytes[id].empty() && g.automaton().run(state, bytes[id]) >= 0) expected.push_back(id);
            }
        // The ids are compared in order, so ids() must list them ascending, as the loop above
        // does.
        ASSERT_EQ(g.mask(state).ids(), expected) << "state " << state;
    }
    EXPECT_GT(g.statistics().denseMasks, 0u);
}

TEST(TokenGrammar, ForcedTokensSpellTheForcedTextWithTheLongestTokens) {
    qxtest::SyntheticVocabulary synthetic;
    auto grammar = TokenGrammar::compile(FileCard::jsonSchema(), synthetic.vocabulary);
    ASSERT_TRUE(grammar.ok());
    const TokenGrammar& g = **grammar;
    for (int32_t state : reachableStates(g)) {
        std::string spelled;
        int32_t s = state;
        for (int32_t token : g.forcedTokens(state)) {
            s = g.advance(s, token);
            ASSERT_GE(s, 0);
            spelled += g.tokenBytes(token);
        }
        // Every single byte exists, so the whole forced text is always spelled.
        EXPECT_EQ(spelled, g.forcedText(state));
    }
    auto opening = g.forcedTokens(g.start());
    // The nine forced bytes {"kind":" must come as tokens of 2, 4 and 3 bytes, not as nine single
    // ones.
    ASSERT_EQ(opening.size(), 3u);
    EXPECT_EQ(g.tokenBytes(opening[0]), "{\"");
    EXPECT_EQ(g.tokenBytes(opening[1]), "kind");
    EXPECT_EQ(g.tokenBytes(opening[2]), "\":\"");
}

TEST(TokenGrammar, RefusesSpecialTokensAndTokensOutOfRange) {
    qxtest::SyntheticVocabulary synthetic;
    auto grammar = TokenGrammar::compile(FileCard::jsonSchema(), synthetic.vocabulary);
    ASSERT_TRUE(grammar.ok());
    const TokenGrammar& g = **grammar;
    int32_t inString = g.automaton().run(g.start(), "{\"kind\":\"photo\",\"source\":\"a");
    ASSERT_GE(inString, 0);
    // An ordinary token must pass from this state, which shows that the refusals below come from
    // the tokens. The character literal is used directly as token id 120.
    EXPECT_GE(g.advance(inString, 'x'), 0);
    for (int32_t token : {synthetic.imStart, synthetic.imEnd, synthetic.endOfText, -1,
                          static_cast<int32_t>(synthetic.vocabulary.tokenBytes.size()),
                          static_cast<int32_t>(synthetic.vocabulary.tokenBytes.size()) - 1 /* padding */})
        EXPECT_LT(g.advance(inString, token), 0) << token;
}

}  // namespace
}  // namespace qx
