/*
 * Runs the loop that asks a step function for logits and keeps the answer inside a compiled
 * TokenGrammar. Each round first checks for a complete answer, then appends forced text, and only
 * without any spends a model call on one token. Every token taken updates the text, the grammar
 * state and the list of tokens still owed to the model together, so the three stay in step. The
 * decoder itself holds nothing but the shared grammar; all progress lives in locals of generate.
 */
#include "QXAI/Grammar/ConstrainedDecoder.h"

#include "QXAI/Grammar/Utf8Boundary.h"

#include <cmath>
#include <limits>

namespace qx {

ConstrainedDecoder::ConstrainedDecoder(std::shared_ptr<const TokenGrammar> grammar) : grammar_(std::move(grammar)) {}

Result<ConstrainedDecoder> ConstrainedDecoder::create(std::string_view schemaText, const TokenVocabulary& vocabulary) {
    auto grammar = TokenGrammar::compile(schemaText, vocabulary);
    if (!grammar) return grammar.error();
    return ConstrainedDecoder(std::move(*grammar));
}

// An empty result means nothing can be appended and the model must be asked. The greedy spelling
// may cover just a beginning of the forced text.
std::vector<int32_t> ConstrainedDecoder::forcedTokens(int32_t state, const Settings& settings) const {
    const TokenGrammar& g = *grammar_;
    const std::string& text = g.forcedText(state);
    if (text.empty()) return {};
    if (settings.encode) {
        // Accept the tokenizer's spelling only when it is exactly the forced text, token by
        // token allowed: it may add special tokens or normalise the text.
        std::vector<int32_t> tokens = settings.encode(text);
        int32_t s = state;
        size_t spelled = 0;
        for (int32_t token : tokens) {
            s = g.advance(s, token);
            if (s < 0) break;
            spelled += g.tokenBytes(token).size();
        }
        // Comparing lengths is enough: up to the end of the forced text the grammar allows a
        // single next byte, so accepted tokens of the same total length must spell the same bytes.
        // A token running past the end makes the total too large.
        if (s >= 0 && !tokens.empty() && spelled == text.size()) return tokens;
    }
    auto greedy = g.forcedTokens(state);
    return {greedy.begin(), greedy.end()};
}

Result<ConstrainedDecoder::Output> ConstrainedDecoder::generate(const StepFunction& step,
                                                                const Settings& settings) const {
    const TokenGrammar& g = *grammar_;
    Output out;
    int32_t state = g.start();
    std::vector<int32_t> append;
    size_t delivered = 0;

    // Returns false only when the callback asks to stop; with nothing new to hand over it returns
    // true without a call. A character split across two tokens waits until its last byte arrives,
    // and `all` flushes whatever remains.
    auto deliver = [&](bool all) {
        size_t upTo =
            all ? out.text.size() : delivered + completeUtf8Prefix(std::string_view(out.text).substr(delivered));
        if (upTo <= delivered) return true;
        std::string_view piece = std::string_view(out.text).substr(delivered, upTo - delivered);
        delivered = upTo;
        return !settings.onChunk || settings.onChunk(piece);
    };
    auto take = [&](int32_t token, int32_t nextState) {
        append.push_back(token);
        out.text += g.tokenBytes(token);
        state = nextState;
        ++out.tokens;
    };
    auto stopped = [] { return Error("Decoding stopped by the caller", GrammarError::stopped); };
    auto incomplete = [&] {
        return Error(
            "incomplete output: the answer was not complete after " + std::to_string(settings.maxTokens) + " tokens",
            GrammarError::incompleteOutput);
    };
    auto premature = [](const char* why) {
        return Error(std::string("premature end: ") + why, GrammarError::prematureEnd);
    };

    while (true) {
        // Completion is tested before the token limit, so an answer that finishes on its last
        // permitted token succeeds.
        if (g.isComplete(state)) {
            if (!deliver(true)) return stopped();
            return out;
        }
        if (settings.fastForward) {
            std::vector<int32_t> forced = forcedTokens(state, settings);
            if (!forced.empty()) {
                for (int32_t token : forced) {
                    // The limit also cuts through a forced run: with room for three of five
                    // tokens, the call fails after the third, before their text is delivered.
                    if (out.tokens >= settings.maxTokens) return incomplete();
                    take(token, g.advance(state, token));
                    ++out.forcedTokens;
                }
                if (!deliver(false)) return stopped();
                continue;
            }
        }
        if (out.tokens >= settings.maxTokens) return incomplete();

        std::span<const float> logits = step(append);
        append.clear();
        if (logits.empty()) return premature("the model could not continue the answer");

        // The model's own first choice decides most steps with one plain scan: a real model
        // mostly wants a token the grammar allows, and an end-of-sequence first choice is the
        // model ending its answer. Only a refused first choice needs the masked scan.
        const TokenMask& mask = g.mask(state);
        // Accepting is weaker than complete: a top-level integer may stop at 12 or go on to 123,
        // so here the model decides.
        const bool mayEnd = g.isAccepting(state) && !g.endOfSequenceIds().empty();
        const int32_t top = argmaxLogit(logits);
        if (top >= 0 && g.isEndOfSequence(top)) {
            if (!mayEnd) return premature("the model ended its answer before it was complete");
            if (!deliver(true)) return stopped();
            return out;
        }
        int32_t token = top;
        if (top < 0 || !mask.allows(top)) {
            float best = -std::numeric_limits<float>::infinity();
            token = mask.argmax(logits, &best);
            if (mayEnd) {
                float endScore = -std::numeric_limits<float>::infinity();
                for (int32_t id : g.endOfSequenceIds())
                    if (id >= 0 && static_cast<size_t>(id) < logits.size() && logits[id] > endScore)
                        endScore = logits[id];
                // Ending wins a tie with the best allowed token, and is also chosen when no
                // allowed token got a score.
                if (token < 0 || endScore >= best) {
                    if (!deliver(true)) return stopped();
                    return out;
                }
            }
            if (token < 0) return premature("the model gave no score to any allowed token");
        }

        take(token, g.advance(state, token));
        if (!deliver(false)) return stopped();
    }
}

}  // namespace qx
