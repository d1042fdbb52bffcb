// A nondeterministic automaton over bytes, built edge by edge and turned into a dense DFA table.
// Used by JsonAutomaton to express JSON values as regular languages; not thread-safe while built.
//
//   qx::ByteNfa nfa;
//   int a = nfa.addState(), b = nfa.addState();
//   nfa.addLiteral(a, b, "null");
//   auto dfa = nfa.determinize(a, b, 10000);   // Result<ByteNfa::Dfa>
#pragma once

#include "QXCore/Error.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace qx {

class ByteNfa {
public:
    struct Dfa {
        // table[state * 256 + byte] is the next state or -1; state 0 is the start.
        std::vector<int32_t> table;
        std::vector<uint8_t> accepting;
    };

    int addState();
    void addRange(int from, uint8_t low, uint8_t high, int to);
    void addByte(int from, uint8_t byte, int to) { addRange(from, byte, byte, to); }
    void addBytes(int from, std::string_view bytes, int to);  // one edge per listed byte
    void addEpsilon(int from, int to);
    // A chain of fresh states spelling `text` from `from` to `to` (an epsilon when empty).
    void addLiteral(int from, int to, std::string_view text);

    int stateCount() const { return static_cast<int>(states_.size()); }

    // Subset construction; states that cannot reach `accept` are dropped, so every transition
    // left in the table leads somewhere an accepted text can still go. Fails beyond maxStates.
    Result<Dfa> determinize(int start, int accept, size_t maxStates) const;

private:
    struct Edge {
        uint8_t low;
        uint8_t high;
        int to;
    };
    struct State {
        std::vector<Edge> edges;
        std::vector<int> epsilons;
    };
    void close(std::vector<int>& set) const;

    std::vector<State> states_;
};

}  // namespace qx
