// Whatever path a text takes through the FileCard grammar, a text it accepts must decode as a
// FileCard. Three ways in, chosen by the first input byte:
//   0: the input itself is the text;
//   1: each input byte picks one of the bytes the automaton allows next, then the walk is
//      finished along closing bytes;
//   2: each input byte picks one of the tokens a small vocabulary's mask allows next.
#include "QXAI/Grammar/TokenGrammar.h"
#include "QXCore/FileCard.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const qx::JsonAutomaton& automaton() {
    static const qx::JsonAutomaton a = *qx::JsonAutomaton::compile(qx::FileCard::jsonSchema());
    return a;
}

const qx::TokenGrammar& tokenGrammar() {
    static const std::shared_ptr<const qx::TokenGrammar> g = [] {
        qx::TokenVocabulary v;
        for (int b = 0; b < 256; ++b) v.tokenBytes.emplace_back(1, static_cast<char>(b));
        for (const char* merge : {"{\"", "\":\"", "\",\"", "\":null", "null", "photo", "\"}", "\\u", "\\ud83d", "\xC3",
                                  "a\xC3", "\xA8\"", "\\\"", "\",", "invoice", "kind", "summary"})
            v.tokenBytes.emplace_back(merge);
        v.tokenBytes.emplace_back("<|im_end|>");
        v.endOfSequenceIds = {static_cast<int32_t>(v.tokenBytes.size()) - 1};
        return *qx::TokenGrammar::compile(qx::FileCard::jsonSchema(), v);
    }();
    return *g;
}

void mustDecode(const std::string& text) {
    if (!qx::FileCard::decode(text).ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    const qx::JsonAutomaton& a = automaton();

    if (mode == 0) {
        std::string text(reinterpret_cast<const char*>(data), size);
        if (a.accepts(text)) mustDecode(text);
        return 0;
    }
    if (mode == 1) {
        std::string text;
        int32_t state = a.start();
        for (size_t i = 0; i < size && !a.isComplete(state); ++i) {
            auto allowed = a.allowedBytes(state);
            uint8_t b = allowed[data[i] % allowed.size()];
            text.push_back(static_cast<char>(b));
            state = a.next(state, b);
        }
        for (int guard = 0; guard < 10000 && !a.isComplete(state); ++guard) {
            auto allowed = a.allowedBytes(state);
            uint8_t b = allowed.front();
            for (uint8_t preferred : {'"', '}'})
                if (a.next(state, preferred) >= 0) {
                    b = preferred;
                    break;
                }
            text.push_back(static_cast<char>(b));
            state = a.next(state, b);
        }
        if (!a.isComplete(state)) std::abort();  // every state can be finished
        mustDecode(text);
        return 0;
    }
    const qx::TokenGrammar& g = tokenGrammar();
    std::string text;
    int32_t state = g.start();
    for (size_t i = 0; i < size && !g.isComplete(state); ++i) {
        auto ids = g.mask(state).ids();
        if (ids.empty()) std::abort();  // a reachable unfinished state always allows a token
        int32_t token = ids[data[i] % ids.size()];
        state = g.advance(state, token);
        if (state < 0) std::abort();
        text += g.tokenBytes(token);
    }
    if (g.isComplete(state)) mustDecode(text);
    return 0;
}
