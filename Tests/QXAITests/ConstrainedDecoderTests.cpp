/*
 * Runs the constrained decoder over small made-up vocabularies with fake models, and checks the
 * answer text, the streamed pieces, the token counts and the error codes. Most tests build a
 * decoder for the file card schema through fileCardDecoder and hand generate a step callable that
 * returns a logit for each token id. RandomModel supplies arbitrary logits, ScriptedModel steers
 * towards the shared target string, and hand-written lambdas cover endings. The fakes are passed
 * by std::ref, so the test can read their call counts and appended tokens after the run.
 */
#include "QXAI/Grammar/ConstrainedDecoder.h"
#include "QXAI/Grammar/Utf8Boundary.h"
#include "QXAITests/GrammarTestSupport.h"
#include "QXCore/FileCard.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

using qxtest::RandomModel;
using qxtest::ScriptedModel;
using qxtest::SyntheticVocabulary;

// Moves the decoder out of the Result, so the calling test owns it. EXPECT is used because gtest's
// fatal ASSERT compiles only in functions that return void.
ConstrainedDecoder fileCardDecoder(const TokenVocabulary& vocabulary) {
    auto decoder = ConstrainedDecoder::create(FileCard::jsonSchema(), vocabulary);
    EXPECT_TRUE(decoder.ok()) << decoder.error().message;
    return std::move(*decoder);
}

// An empty piece counts as broken too, so a callback invoked with nothing to deliver fails the
// tests that use this check.
bool isWholeUtf8(std::string_view piece) {
    if (piece.empty()) return false;
    // A first byte of the form 10xxxxxx continues a character begun in an earlier piece. For è,
    // 0xC3 & 0xC0 is 0xC0 and passes, while 0xA8 & 0xC0 is 0x80 and is refused.
    if ((static_cast<unsigned char>(piece.front()) & 0xC0) == 0x80) return false;
    return completeUtf8Prefix(piece) == piece.size();
}

// Streams the pieces of a generation into `pieces`.
void collectPiecesInto(ConstrainedDecoder::Settings& settings, std::vector<std::string>& pieces) {
    // The vector is captured by reference, so it must outlive every generate call made with these
    // settings. The view is copied into a string because its bytes need not survive the callback.
    // Returning true lets decoding go on; CallbackCanStopDecoding shows what false does.
    settings.onChunk = [&pieces](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    };
}

// Every streamed piece is whole UTF-8, and together they make `expected`.
void expectWholePiecesJoiningTo(const std::vector<std::string>& pieces, const std::string& expected) {
    std::string joined;
    for (const std::string& piece : pieces) {
        EXPECT_TRUE(isWholeUtf8(piece)) << "piece splits a character: " << piece;
        joined += piece;
    }
    // Checking the pieces one by one would miss a lost or repeated piece; comparing the joined
    // text catches both.
    EXPECT_EQ(joined, expected);
}

const std::string target = R"({"kind":"photo","source":"Caff)"
                           "\xC3\xA8"
                           R"( \"Roma\"","type":"receipt","date":"2024-03","description":"foto )"
                           "\xF0\x9F\x98\x80"
                           R"(","summary":"Una \u00e8 di"})";

// Random logits may run into the token limit or end early, but an answer that generate reports as
// complete must decode as a card.
TEST(ConstrainedDecoder, EveryCompletedAnswerDecodesWhateverTheLogits) {
    // Also a vocabulary that lacks bytes some values need: "l" (so never null, and no enum
    // value containing it) and the backslash (no escapes).
    for (const std::vector<char>& missing : {std::vector<char>{}, std::vector<char>{'l', '\\'}}) {
        SyntheticVocabulary synthetic(missing);
        ConstrainedDecoder decoder = fileCardDecoder(synthetic.vocabulary);
        int completed = 0;
        // Fixed seeds make a failure repeatable, and the failure messages name the seed.
        for (uint32_t seed = 1; seed <= 300; ++seed) {
            RandomModel model(synthetic.vocabulary.tokenBytes.size(), synthetic.vocabulary.endOfSequenceIds, seed);
            std::string streamed;
            bool piecesWhole = true;
            ConstrainedDecoder::Settings settings;
            settings.maxTokens = 600;
            settings.onChunk = [&](std::string_view piece) {
                // The result is gathered in a flag and asserted after the run, so pieces of a run
                // that fails are not judged.
                piecesWhole = piecesWhole && isWholeUtf8(piece);
                streamed += piece;
                return true;
            };
            auto out = decoder.generate(std::ref(model), settings);
            if (!out) {
                // These are the two permitted failures: the 600 tokens ran out, or the model ended
                // before the object was complete. Another error code would mean the decoder got
                // stuck or refused its own output.
                EXPECT_TRUE(out.error().code == GrammarError::incompleteOutput ||
                            out.error().code == GrammarError::prematureEnd)
                    << out.error().message;
                continue;
            }
            ++completed;
            auto card = FileCard::decode(out->text);
            EXPECT_TRUE(card.ok()) << "seed " << seed << ": " << out->text;
            EXPECT_EQ(streamed, out->text) << "seed " << seed;
            EXPECT_TRUE(piecesWhole) << "seed " << seed;
            for (int32_t id : {synthetic.imStart, synthetic.imEnd, synthetic.endOfText})
                EXPECT_EQ(std::count(model.appended.begin(), model.appended.end(), id), 0) << "special token chosen";
            if (!missing.empty()) {
                EXPECT_EQ(out->text.find('l'), std::string::npos) << out->text;
            }
            std::string fed;
            for (int32_t id : model.appended) fed += synthetic.vocabulary.tokenBytes[id];
            // A prefix is enough here: tokens at the end of the answer that were not handed back
            // to the model are allowed, but a token that differs or is out of order is not.
            EXPECT_EQ(out->text.compare(0, fed.size(), fed), 0) << "the model saw exactly the answer's tokens";
        }
        // Failed runs skip the checks above, so without this floor the loop could pass while
        // testing nothing. At least 201 of the 300 seeds must complete.
        EXPECT_GT(completed, 200) << "too few answers ran to completion to test anything";
    }
}

TEST(ConstrainedDecoder, FollowsAModelThatWritesAValidAnswer) {
    SyntheticVocabulary synthetic;
    ConstrainedDecoder decoder = fileCardDecoder(synthetic.vocabulary);
    ScriptedModel model(synthetic.vocabulary, target);
    std::vector<std::string> pieces;
    ConstrainedDecoder::Settings settings;
    collectPiecesInto(settings, pieces);
    auto out = decoder.generate(std::ref(model), settings);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->text, target);
    EXPECT_GT(out->forcedTokens, 0);
    // A model call accounts for one token and a forced token for none, so the calls and the forced
    // tokens together must add up to the answer's token count.
    EXPECT_EQ(model.calls, out->tokens - out->forcedTokens) << "forced tokens are never asked of the model";
    expectWholePiecesJoiningTo(pieces, target);
    auto card = FileCard::decode(out->text);
    ASSERT_TRUE(card.ok());
    // Decoding turns the escaped quotes into plain ones and leaves the two bytes of è as they are.
    EXPECT_EQ(card->source, std::optional<std::string>("Caff\xC3\xA8 \"Roma\""));
}

TEST(ConstrainedDecoder, StreamsWholeCharactersWhenTokensSplitThem) {
    // Only single bytes: every multi-byte character arrives one byte per token.
    TokenVocabulary bytesOnly;
    // The loop runs in byte order so that a token's id equals its byte value. The end marker
    // pushed next therefore gets id 256, the number given to endOfSequenceIds.
    for (int b = 0; b < 256; ++b) bytesOnly.tokenBytes.emplace_back(1, static_cast<char>(b));
    bytesOnly.tokenBytes.push_back("<|im_end|>");
    bytesOnly.endOfSequenceIds = {256};
    ConstrainedDecoder decoder = fileCardDecoder(bytesOnly);
    ScriptedModel model(bytesOnly, target);
    std::vector<std::string> pieces;
    ConstrainedDecoder::Settings settings;
    settings.maxTokens = 600;
    collectPiecesInto(settings, pieces);
    auto out = decoder.generate(std::ref(model), settings);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->text, target);
    // With one byte per token, the 129 bytes of the target must take 129 tokens, forced ones
    // included. An ending token is not part of the count.
    EXPECT_EQ(out->tokens, static_cast<int>(target.size()));
    expectWholePiecesJoiningTo(pieces, target);
    // The emoji's four bytes come from four tokens, yet must arrive as a piece of their own: held
    // until the last byte, then released without waiting for the next character.
    EXPECT_TRUE(std::find(pieces.begin(), pieces.end(), "\xF0\x9F\x98\x80") != pieces.end());
}

TEST(ConstrainedDecoder, ForcedTextUsesTheTokenizersSpellingWhenItFits) {
    SyntheticVocabulary synthetic;
    ConstrainedDecoder decoder = fileCardDecoder(synthetic.vocabulary);
    const auto& bytes = synthetic.vocabulary.tokenBytes;
    // A token's id is its index in tokenBytes. Text that is not in the vocabulary gives the
    // table's size, which is no valid id, so a comparison with it fails.
    auto idOf = [&](std::string_view text) {
        return static_cast<int32_t>(std::find(bytes.begin(), bytes.end(), text) - bytes.begin());
    };

    // Without a tokenizer: the longest vocabulary tokens, asked of nobody.
    {
        ScriptedModel model(synthetic.vocabulary, target);
        auto out = decoder.generate(std::ref(model), {});
        ASSERT_TRUE(out.ok()) << out.error().message;
        std::vector<int32_t> opening(model.appended.begin(), model.appended.begin() + 3);
        // The schema leaves no choice over the opening {"kind":", nine bytes that the vocabulary
        // covers with tokens of two, four and three bytes.
        EXPECT_EQ(opening, (std::vector<int32_t>{idOf("{\""), idOf("kind"), idOf("\":\"")}));
    }
    // A tokenizer spelling the forced text byte by byte is followed.
    {
        ScriptedModel model(synthetic.vocabulary, target);
        ConstrainedDecoder::Settings settings;
        settings.encode = [&](std::string_view text) {
            std::vector<int32_t> ids;
            // This relies on single-byte tokens having their byte value as id. The cast keeps
            // bytes above 0x7F from becoming negative ids where char is signed.
            for (char c : text) ids.push_back(static_cast<unsigned char>(c));
            return ids;
        };
        auto out = decoder.generate(std::ref(model), settings);
        ASSERT_TRUE(out.ok()) << out.error().message;
        EXPECT_EQ(out->text, target);
        // Nine ids, one for each byte of {"kind":", where the run without a tokenizer needed
        // three.
        std::vector<int32_t> opening(model.appended.begin(), model.appended.begin() + 9);
        std::vector<int32_t> expected;
        for (char c : std::string("{\"kind\":\"")) expected.push_back(static_cast<unsigned char>(c));
        EXPECT_EQ(opening, expected);
    }
    // A tokenizer whose tokens do not spell the forced text (here: a special token added) is
    // ignored in favour of the vocabulary's own tokens.
    {
        ScriptedModel model(synthetic.vocabulary, target);
        ConstrainedDecoder::Settings settings;
        settings.encode = [&](std::string_view) { return std::vector<int32_t>{synthetic.imStart, idOf("{\"")}; };
        auto out = decoder.generate(std::ref(model), settings);
        ASSERT_TRUE(out.ok()) << out.error().message;
        EXPECT_EQ(out->text, target);
        // Had the tokenizer's spelling been followed, the first token would be imStart.
        EXPECT_EQ(model.appended.front(), idOf("{\""));
    }
    // Fast-forward off: every token is the model's choice.
    {
        ScriptedModel model(synthetic.vocabulary, target);
        ConstrainedDecoder::Settings settings;
        // With fast-forward off, even text that has only one possible spelling costs a model call,
        // so the calls equal the tokens.
        settings.fastForward = false;
        auto out = decoder.generate(std::ref(model), settings);
        ASSERT_TRUE(out.ok()) << out.error().message;
        EXPECT_EQ(out->text, target);
        EXPECT_EQ(out->forcedTokens, 0);
        EXPECT_EQ(model.calls, out->tokens);
    }
}

TEST(ConstrainedDecoder, TokenLimitCountsEveryTokenOfTheAnswer) {
    SyntheticVocabulary synthetic;
    ConstrainedDecoder decoder = fileCardDecoder(synthetic.vocabulary);
    // A first run without a limit of its own measures how many tokens the answer takes, so the
    // test does not depend on how the vocabulary splits it.
    ScriptedModel probe(synthetic.vocabulary, target);
    auto full = decoder.generate(std::ref(probe), {});
    ASSERT_TRUE(full.ok());
    const int needed = full->tokens;

    // The last limit is one token short of the full answer. Together with the run at exactly the
    // needed count below, it pins the boundary and shows that ending the answer needs no extra
    // token.
    for (int limit : {0, 1, 5, needed - 1}) {
        ScriptedModel model(synthetic.vocabulary, target);
        std::string streamed;
        ConstrainedDecoder::Settings settings;
        settings.maxTokens = limit;
        settings.onChunk = [&](std::string_view piece) {
            streamed += piece;
            return true;
        };
        auto out = decoder.generate(std::ref(model), settings);
        ASSERT_FALSE(out.ok()) << limit;
        EXPECT_EQ(out.error().code, GrammarError::incompleteOutput) << limit;
        EXPECT_NE(out.error().message.find("incomplete output"), std::string::npos);
        EXPECT_LE(streamed.size(), target.size());
        // Text streamed before the limit was reached cannot be taken back, so it must at least be
        // a correct beginning. An empty stream, as with limit 0, satisfies this.
        EXPECT_EQ(target.compare(0, streamed.size(), streamed), 0) << "streamed text is a prefix of the answer";
    }
    ScriptedModel model(synthetic.vocabulary, target);
    ConstrainedDecoder::Settings settings;
    settings.maxTokens = needed;
    auto out = decoder.generate(std::ref(model), settings);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->text, target);
}

TEST(ConstrainedDecoder, ModelEndingEarlyIsAPrematureEnd) {
    SyntheticVocabulary synthetic;
    ConstrainedDecoder decoder = fileCardDecoder(synthetic.vocabulary);
    const size_t size = synthetic.vocabulary.tokenBytes.size();

    // The shape function adjusts the noise of one step, with calls counted from 1. When
    // expectEmpty is set, the second call returns no logits at all.
    struct Case {
        const char* why;
        std::function<void(std::vector<float>&, int call)> shape;
        bool expectEmpty;
    };
    const std::vector<Case> cases = {
        {"end of sequence is the top choice",
         [&](std::vector<float>& l, int call) {
             if (call == 3) l[synthetic.imEnd] = 50.0f;
         },
         false},
        {"the other end-of-sequence id",
         [&](std::vector<float>& l, int call) {
             if (call == 1) l[synthetic.endOfText] = 50.0f;
         },
         false},
        {"the step has no logits", [&](std::vector<float>&, int) {}, true},
    };
    for (const Case& c : cases) {
        // The vector lives outside the lambda because step returns a span over it, which must stay
        // valid after the call returns.
        std::vector<float> logits(size);
        int calls = 0;
        // Reseeding for each case keeps its noise independent of the cases before it.
        std::mt19937 random(7);
        auto step = [&](std::span<const int32_t>) -> std::span<const float> {
            ++calls;
            if (c.expectEmpty && calls == 2) return {};
            std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
            for (float& v : logits) v = noise(random);
            c.shape(logits, calls);
            return logits;
        };
        auto out = decoder.generate(step, {});
        ASSERT_FALSE(out.ok()) << c.why;
        EXPECT_EQ(out.error().code, GrammarError::prematureEnd) << c.why;
        EXPECT_NE(out.error().message.find("premature end"), std::string::npos);
    }

    // An end-of-sequence token below an allowed token is not an ending; a special token on top
    // is never chosen.
    std::vector<float> logits(size);
    std::mt19937 random(3);
    auto step = [&](std::span<const int32_t>) -> std::span<const float> {
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (float& v : logits) v = noise(random);
        // Noise runs from -1 to 1, so the special token at 100 tops every step while the quote at
        // 1.0 leads the rest. The end token sits just under the quote, so it must not win where a
        // string may be closed.
        logits[synthetic.imStart] = 100.0f;
        logits[synthetic.imEnd] = 0.999f;
        logits['"'] = 1.0f;  // closes strings quickly
        return logits;
    };
    auto out = decoder.generate(step, {});
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_TRUE(FileCard::decode(out->text).ok());
}

TEST(ConstrainedDecoder, AnswerThatMayGoOnEndsWhenTheModelEnds) {
    // An integer can always take one more digit, so the model's end-of-sequence token ends it.
    TokenVocabulary digits;
    // Ids follow the order of this string: '-' is 0, '0' is 1, '1' is 2, '2' is 3 and 'x' is 11,
    // with the end token last at 12. The constants refused, zero, one and two depend on it.
    for (char c : std::string("-0123456789x")) digits.tokenBytes.emplace_back(1, c);
    digits.tokenBytes.push_back("<eos>");
    const int32_t eos = static_cast<int32_t>(digits.tokenBytes.size()) - 1, refused = eos - 1;
    digits.endOfSequenceIds = {eos};
    auto decoder = ConstrainedDecoder::create(R"({"type":"integer"})", digits);
    ASSERT_TRUE(decoder.ok()) << decoder.error().message;

    struct Case {
        const char* why;
        std::vector<std::vector<std::pair<int32_t, float>>> steps;  // raised logits per step
        std::string expected;
    };
    const int32_t one = 2, two = 3, zero = 1;
    // In the third case, x leads with 9 but cannot be part of an integer, so end of sequence at 5
    // is weighed against the digit at 4 and the answer stays "1". In the second, the digit at 5
    // beats the end token at 4 and the number grows to "12".
    const std::vector<Case> cases = {
        {"end of sequence on top", {{{one, 5}}, {{two, 5}}, {{eos, 5}, {two, 4}}}, "12"},
        {"a digit above end of sequence goes on", {{{one, 5}}, {{two, 5}, {eos, 4}}, {{eos, 5}}}, "12"},
        {"end of sequence above every allowed token", {{{one, 5}}, {{refused, 9}, {eos, 5}, {two, 4}}}, "1"},
        {"a leading zero completes the answer at once", {{{zero, 5}}}, "0"},
    };
    for (const Case& c : cases) {
        std::vector<float> logits(digits.tokenBytes.size());
        size_t call = 0;
        auto step = [&](std::span<const int32_t>) -> std::span<const float> {
            std::fill(logits.begin(), logits.end(), 0.0f);
            // The bounds-checked at throws if the decoder asks for more steps than were scripted.
            // That is what proves the leading-zero case stops after one call: JSON allows no digit
            // after it.
            for (auto [id, value] : c.steps.at(call)) logits[id] = value;
            ++call;
            return logits;
        };
        auto out = decoder->generate(step, {});
        ASSERT_TRUE(out.ok()) << c.why << ": " << out.error().message;
        EXPECT_EQ(out->text, c.expected) << c.why;
    }
}

TEST(ConstrainedDecoder, CallbackCanStopDecoding) {
    SyntheticVocabulary synthetic;
    ConstrainedDecoder decoder = fileCardDecoder(synthetic.vocabulary);
    ScriptedModel model(synthetic.vocabulary, target);
    int pieces = 0;
    ConstrainedDecoder::Settings settings;
    // The first two pieces return true and the third returns false. A count of exactly three shows
    // that the callback is not invoked again after it refuses.
    settings.onChunk = [&](std::string_view) { return ++pieces < 3; };
    auto out = decoder.generate(std::ref(model), settings);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code, GrammarError::stopped);
    EXPECT_EQ(pieces, 3);
}

TEST(ConstrainedDecoder, VocabularyThatCannotSpellAnAnswerFailsAtCompile) {
    // Each set removes a character that every card needs: the closing brace, the quote, or the
    // opening brace and the k of "kind". Missing l or backslash in the random test only narrows
    // the values, so a decoder can still be built there.
    for (const std::vector<char>& missing :
         {std::vector<char>{'}'}, std::vector<char>{'"'}, std::vector<char>{'{', 'k'}}) {
        SyntheticVocabulary synthetic(missing);
        auto decoder = ConstrainedDecoder::create(FileCard::jsonSchema(), synthetic.vocabulary);
        ASSERT_FALSE(decoder.ok());
        EXPECT_EQ(decoder.error().code, GrammarError::unspellableGrammar);
    }
    // A vocabulary without tokens must give the same error as one with gaps.
    TokenVocabulary empty;
    auto decoder = ConstrainedDecoder::create(FileCard::jsonSchema(), empty);
    ASSERT_FALSE(decoder.ok());
    EXPECT_EQ(decoder.error().code, GrammarError::unspellableGrammar);
}

}  // namespace
}  // namespace qx
