// Grammar-constrained greedy decoding: the model writes an answer that always matches a JSON
// schema (here the FileCard schema), one token at a time, with forced text appended unasked.
//
//   // Once per loaded model (tens of milliseconds): schema × vocabulary.
//   qx::TokenVocabulary vocabulary;
//   for (int32_t id = 0; id < int32_t(tokenizer.vocabularySize()); ++id) {
//       vocabulary.tokenBytes.push_back(tokenizer.tokenBytes(id));
//       if (tokenizer.isSpecial(id)) vocabulary.specialIds.push_back(id);  // never written as text
//   }
//   vocabulary.endOfSequenceIds = tokenizer.endOfSequenceIds();
//   auto grammar = qx::TokenGrammar::compile(qx::FileCard::jsonSchema(), vocabulary);
//   if (!grammar) return grammar.error();
//   qx::ConstrainedDecoder decoder(*grammar);
//
//   // Per answer, after the prompt has been prefilled:
//   qx::ConstrainedDecoder::Settings settings;
//   settings.maxTokens = 320;
//   settings.onChunk = [&](std::string_view piece) { answer += piece; return true; };
//   settings.encode = [&](std::string_view text) { return tokenizer.encode(text, false); };  // optional
//   auto out = decoder.generate(
//       [&](std::span<const int32_t> append) { return model.appendAndGetLogits(append); }, settings);
//   if (!out && out.error().code == qx::GrammarError::incompleteOutput) { /* retry with 600 */ }
//   auto card = qx::FileCard::decode(out->text);   // always succeeds for a completed answer
//
// The step function appends the given tokens to the model's context (none on the very first
// call when nothing is forced at the start) and returns the logits of the next position; the
// span must stay valid until the next call. Returning an empty span means the model cannot go
// on (context full, runtime failure) and ends decoding with GrammarError::prematureEnd. Tokens
// of the completed answer's last step are never appended: the model is not called again.
//
// The next token is the allowed token with the highest logit (ties: lowest id). Ending:
// - the answer completes the grammar: the answer text (every chunk has been delivered);
// - maxTokens tokens (forced ones included) without completing: GrammarError::incompleteOutput;
// - the model's own top choice is an end-of-sequence token while the answer is unfinished, or
//   the step returns no logits: GrammarError::prematureEnd;
// - onChunk returns false: GrammarError::stopped.
// Chunks are pieces of the answer cut only between UTF-8 characters; their concatenation is
// the answer text.
//
// Thread safety: a decoder is immutable and may run generate() from several threads at once
// (each call keeps its own state); the callbacks run on the calling thread.
#pragma once

#include "QXAI/Grammar/GrammarError.h"
#include "QXAI/Grammar/TokenGrammar.h"
#include "QXCore/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class ConstrainedDecoder {
public:
    using StepFunction = std::function<std::span<const float>(std::span<const int32_t> appendTokens)>;
    // Receives the next piece of answer text; returning false stops decoding.
    using ChunkCallback = std::function<bool(std::string_view piece)>;
    // The tokenizer's own tokens for a text; used to spell forced text the way the model would
    // see it. Without it (or when its tokens do not spell the text), the longest allowed
    // vocabulary tokens are used.
    using EncodeFunction = std::function<std::vector<int32_t>(std::string_view text)>;

    struct Settings {
        int maxTokens = 320;
        ChunkCallback onChunk;
        EncodeFunction encode;
        // Append forced text without asking the model; off, every token is chosen from logits.
        bool fastForward = true;
    };

    struct Output {
        std::string text;
        int tokens = 0;        // tokens of the answer, forced ones included
        int forcedTokens = 0;  // of which appended without asking the model
    };

    explicit ConstrainedDecoder(std::shared_ptr<const TokenGrammar> grammar);
    // Compiles `schemaText` against the vocabulary: see TokenGrammar::compile.
    static Result<ConstrainedDecoder> create(std::string_view schemaText, const TokenVocabulary& vocabulary);

    const TokenGrammar& grammar() const { return *grammar_; }
    const std::shared_ptr<const TokenGrammar>& sharedGrammar() const { return grammar_; }

    Result<Output> generate(const StepFunction& step, const Settings& settings) const;

private:
    std::vector<int32_t> forcedTokens(int32_t state, const Settings& settings) const;

    std::shared_ptr<const TokenGrammar> grammar_;
};

}  // namespace qx
