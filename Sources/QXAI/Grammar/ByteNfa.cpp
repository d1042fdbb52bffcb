/*
 * Builds a nondeterministic automaton over bytes and converts it to a table with one next state
 * per state and byte. Callers add states and connect them with edges, then call determinize() with
 * the start and accepting states. Each table state stands for a sorted set of automaton states,
 * closed over epsilon edges by close(). A last pass removes transitions into states that can't
 * reach acceptance.
 */
#include "QXAI/Grammar/ByteNfa.h"

#include "QXAI/Grammar/GrammarError.h"

#include <algorithm>
#include <array>
#include <map>

namespace qx {

// States are named by index, which stays valid when the vector grows.
int ByteNfa::addState() {
    states_.emplace_back();
    return static_cast<int>(states_.size()) - 1;
}

void ByteNfa::addRange(int from, uint8_t low, uint8_t high, int to) {
    states_[from].edges.push_back({low, high, to});
}

// Adds alternatives, not a sequence: "abc" matches one byte, a, b or c. addLiteral() is the one
// that chains.
void ByteNfa::addBytes(int from, std::string_view bytes, int to) {
    for (char c : bytes) addByte(from, static_cast<uint8_t>(c), to);
}

void ByteNfa::addEpsilon(int from, int to) {
    states_[from].epsilons.push_back(to);
}

// Chains the bytes through new states, with the last edge going into `to`: "true" adds three
// states and four edges.
void ByteNfa::addLiteral(int from, int to, std::string_view text) {
    if (text.empty()) {
        addEpsilon(from, to);
        return;
    }
    int current = from;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        int next = addState();
        addByte(current, static_cast<uint8_t>(text[i]), next);
        current = next;
    }
    addByte(current, static_cast<uint8_t>(text.back()), to);
}

// Adds everything reachable through epsilon edges; seen stops cycles from looping forever. The
// result is sorted because intern() uses it as a map key and searches it by bisection.
void ByteNfa::close(std::vector<int>& set) const {
    std::vector<int> pending = set;
    std::vector<bool> seen(states_.size(), false);
    for (int s : set) seen[s] = true;
    while (!pending.empty()) {
        int s = pending.back();
        pending.pop_back();
        for (int t : states_[s].epsilons) {
            if (seen[t]) continue;
            seen[t] = true;
            set.push_back(t);
            pending.push_back(t);
        }
    }
    std::sort(set.begin(), set.end());
}

Result<ByteNfa::Dfa> ByteNfa::determinize(int start, int accept, size_t maxStates) const {
    std::map<std::vector<int>, int32_t> ids;
    std::vector<std::vector<int>> sets;
    std::vector<int32_t> table;
    std::vector<uint8_t> accepting;

    // Returns the id of a set, creating it on first sight with a table row of 256 entries at -1,
    // meaning no transition.
    auto intern = [&](std::vector<int> set) -> int32_t {
        auto [it, inserted] = ids.emplace(set, static_cast<int32_t>(sets.size()));
        if (inserted) {
            accepting.push_back(std::binary_search(set.begin(), set.end(), accept) ? 1 : 0);
            sets.push_back(std::move(set));
            table.resize(sets.size() * 256, -1);
        }
        return it->second;
    };

    std::vector<int> first{start};
    close(first);
    // The start set is interned first and so gets id 0, which the live[0] check relies on.
    intern(std::move(first));
    std::array<std::vector<int>, 256> moves;
    // sets grows during the loop, which ends once no new set turns up. The limit is tested once
    // per state, so one state's transitions may overshoot it before the next round fails.
    for (size_t current = 0; current < sets.size(); ++current) {
        if (sets.size() > maxStates)
            return Error(
                "Unsupported JSON schema: its automaton needs more than " + std::to_string(maxStates) + " states",
                GrammarError::unsupportedSchema);
        for (auto& m : moves) m.clear();
        for (int s : sets[current])
            for (const Edge& e : states_[s].edges)
                for (int b = e.low; b <= e.high; ++b) moves[b].push_back(e.to);
        for (int b = 0; b < 256; ++b) {
            if (moves[b].empty()) continue;
            std::vector<int> target = moves[b];
            std::sort(target.begin(), target.end());
            // close() keeps duplicates it is given, and they would make equal sets look like
            // different keys.
            target.erase(std::unique(target.begin(), target.end()), target.end());
            close(target);
            int32_t id = intern(std::move(target));
            table[current * 256 + b] = id;
        }
    }

    // Keep only states from which an accepting state is reachable: a text that enters any other
    // state can never be completed, so its transition is as good as absent.
    const size_t count = sets.size();
    // Reversed transitions let the search walk back from the accepting states and visit each live
    // state once.
    std::vector<std::vector<int32_t>> reverse(count);
    for (size_t s = 0; s < count; ++s)
        for (int b = 0; b < 256; ++b)
            if (int32_t t = table[s * 256 + b]; t >= 0) reverse[t].push_back(static_cast<int32_t>(s));
    std::vector<bool> live(count, false);
    std::vector<int32_t> pending;
    for (size_t s = 0; s < count; ++s)
        if (accepting[s]) {
            live[s] = true;
            pending.push_back(static_cast<int32_t>(s));
        }
    while (!pending.empty()) {
        int32_t s = pending.back();
        pending.pop_back();
        for (int32_t p : reverse[s])
            if (!live[p]) {
                live[p] = true;
                pending.push_back(p);
            }
    }
    if (!live[0]) return Error("Unsupported JSON schema: it accepts no text at all", GrammarError::unsupportedSchema);
    // Dead states keep their rows, so ids need no renumbering; they merely become unreachable.
    for (size_t s = 0; s < count; ++s)
        for (int b = 0; b < 256; ++b)
            if (int32_t& t = table[s * 256 + b]; t >= 0 && !live[t]) t = -1;
    return Dfa{std::move(table), std::move(accepting)};
}

}  // namespace qx
