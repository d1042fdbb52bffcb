// The tokenizer on small hand-made files: each fixture shows one rule (merge order, added
// tokens, byte fallback, decoders, special-token lookups) or one way a file can be bad.
#include "QXAI/Tokenizer/Tokenizer.h"
#include "QXAI/Tokenizer/TokenizerModel.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qx::Tokenizer;

namespace {

// Byte-level BPE: "Ġ" is the space. Merges are ranked by order; "b c" outranks "a b", so
// "abc" must merge as a + bc, which a left-to-right greedy merge would get wrong.
const char* byteLevelJson = R"({
  "added_tokens": [
    {"id": 20, "content": "<|im_end|>", "special": true, "lstrip": false, "rstrip": false},
    {"id": 21, "content": "<tool>", "special": false, "lstrip": true, "rstrip": true}],
  "normalizer": {"type": "NFC"},
  "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
    {"type": "Split", "pattern": {"Regex": "[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+"}, "behavior": "Isolated", "invert": false},
    {"type": "ByteLevel", "add_prefix_space": false, "trim_offsets": false, "use_regex": false}]},
  "post_processor": {"type": "ByteLevel"},
  "decoder": {"type": "ByteLevel"},
  "model": {"type": "BPE", "byte_fallback": false, "ignore_merges": false,
    "vocab": {"a": 0, "b": 1, "c": 2, "Ġ": 3, "ab": 4, "bc": 5, "abc": 6, "Ġa": 7, "Ã": 8, "¨": 9, "Ã¨": 10, "Ċ": 11, "1": 12},
    "merges": ["b c", "a b", "a bc", "Ġ a", "Ã ¨"]}
})";

// SentencePiece-style BPE: spaces become "▁", unknown characters fall back to bytes.
const char* byteFallbackJson = R"({
  "added_tokens": [
    {"id": 0, "content": "<pad>", "special": true},
    {"id": 1, "content": "<eos>", "special": true},
    {"id": 2, "content": "<bos>", "special": true},
    {"id": 3, "content": "<unk>", "special": true}],
  "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": "▁"},
  "pre_tokenizer": {"type": "Split", "pattern": {"String": " "}, "behavior": "MergedWithPrevious", "invert": false},
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}],
    "special_tokens": {"<bos>": {"id": "<bos>", "ids": [2], "tokens": ["<bos>"]}}},
  "decoder": {"type": "Sequence", "decoders": [
    {"type": "Replace", "pattern": {"String": "▁"}, "content": " "}, {"type": "ByteFallback"}, {"type": "Fuse"}]},
  "model": {"type": "BPE", "unk_token": "<unk>", "fuse_unk": true, "byte_fallback": true,
    "vocab": {"<pad>": 0, "<eos>": 1, "<bos>": 2, "<unk>": 3, "<0xC3>": 4, "<0xA8>": 5, "<0xF0>": 6, "<0x9F>": 7,
              "<0x98>": 8, "<0x80>": 9, "c": 10, "i": 11, "a": 12, "o": 13, "▁": 14, "ci": 15, "ao": 16, "ciao": 17, "▁ciao": 18},
    "merges": [["c", "i"], ["a", "o"], ["ci", "ao"], ["▁", "ciao"]]}
})";

// Builds a tokenizer from in-memory texts and hands back null when that fails. The expectation
// here records the error message but does not stop the test, so callers must check the pointer
// with ASSERT_TRUE before using it.
std::shared_ptr<Tokenizer> make(const char* json, const char* config = "", const char* tmpl = "") {
    auto t = Tokenizer::fromTexts(json, config, tmpl);
    // error() is read only on the failing branch, so a successful result is never asked for an
    // error it does not hold.
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().message);
    return t.ok() ? *t : nullptr;
}

using Ids = std::vector<int32_t>;

// Walks one byte-level fixture through encoding, decoding and the id lookups. The ids in the
// expectations are the ones written in the fixture's vocab and added_tokens, so changing an id
// there breaks the matching lines here.
TEST(Tokenizer, ByteLevelMergesAddedTokensAndBytes) {
    auto t = make(byteLevelJson);
    ASSERT_TRUE(t);
    // "b c" has the best rank and merges first, leaving a + bc; then "a bc" gives abc, id 6.
    // Merging from the left would give ab + c, and as no merge joins those two it would stop at
    // ids 4 and 2.
    EXPECT_EQ(t->encode("abc", false), (Ids{6}));
    EXPECT_EQ(t->encode("ab", false), (Ids{4}));
    // The Split regex lets a run of letters take one character before it, so the text is cut into
    // "cab" and " a". In "cab" only "a b" can merge, giving c + ab (2, 4); the second piece merges
    // to Ġa (7).
    EXPECT_EQ(t->encode("cab a", false), (Ids{2, 4, 7}));
    // "è" is two bytes; decomposed input is composed first (NFC).
    EXPECT_EQ(t->encode("e\xCC\x80", false), t->encode("è", false));
    // The composed character is the bytes C3 A8, which the byte-level alphabet writes as Ã and ¨
    // (ids 8 and 9). The last merge in the fixture joins them into id 10.
    EXPECT_EQ(t->encode("è", false), (Ids{10}));
    // Special tokens in the text are found whole; lstrip/rstrip tokens eat the spaces around them.
    EXPECT_EQ(t->encode("ab<|im_end|>a", true), (Ids{4, 20, 0}));
    // The space after <tool> is swallowed by its rstrip flag, so the last letter encodes as a
    // plain a (0) and not as Ġa (7). In the same way lstrip keeps a lone Ġ (3) from appearing
    // after ab.
    EXPECT_EQ(t->encode("ab <tool> a", false), (Ids{4, 21, 0}));
    EXPECT_EQ(t->decode(Ids{4, 20, 7}, false), "ab<|im_end|> a");
    // With the flag set, decoding drops id 20 because it is marked special. The space before the
    // last a belongs to token 7, so it stays.
    EXPECT_EQ(t->decode(Ids{4, 20, 7}, true), "ab a");
    // Id 8 holds only C3, the first byte of a two-byte UTF-8 sequence. Decoded text has to be
    // valid, so the incomplete character is replaced, while tokenBytes gives the byte as it is. A
    // caller that puts text together token by token needs the raw form to join the halves.
    EXPECT_EQ(t->decode(Ids{8}, false), "\xEF\xBF\xBD") << "half a character decodes as U+FFFD";
    EXPECT_EQ(t->tokenBytes(8), "\xC3") << "token bytes stay raw";
    EXPECT_EQ(t->tokenBytes(7), " a");
    EXPECT_EQ(t->tokenBytes(11), "\n");
    EXPECT_EQ(t->tokenBytes(20), "<|im_end|>");
    EXPECT_EQ(t->tokenBytes(999), "");
    // Ids past the end of the range and negative ids add nothing to the text and do not stop the
    // decoding of the ids that follow.
    EXPECT_EQ(t->decode(Ids{999, -1, 4}, false), "ab");
    // The size is the highest id plus one, 21 + 1, and not the number of entries: the fixture has
    // 13 vocab tokens and 2 added ones, with a gap from 13 to 19. A table indexed by token id
    // needs this size.
    EXPECT_EQ(t->vocabularySize(), 22u);
    EXPECT_TRUE(t->isSpecial(20));
    // Being listed in added_tokens does not make a token special; <tool> is matched whole in the
    // text, yet its own flag says false.
    EXPECT_FALSE(t->isSpecial(21));
    EXPECT_EQ(t->tokenId("<|im_end|>"), 20);
    // tokenText returns the vocabulary's spelling, with Ġ still in it, where tokenBytes gives " a"
    // for the same id.
    EXPECT_EQ(t->tokenText(7), "Ġa");
    EXPECT_FALSE(t->tokenText(15).has_value()) << "ids inside the range but unused";
}

// Uses the second fixture, where the normalizer turns spaces into ▁ and missing characters are
// spelled with <0x..> tokens. The config gives eos_token as an object and the other two as plain
// strings, so both forms have to be read.
TEST(Tokenizer, ByteFallbackAndSentencePieceSpaces) {
    auto t =
        make(byteFallbackJson, R"({"bos_token": "<bos>", "eos_token": {"content": "<eos>"}, "unk_token": "<unk>"})");
    ASSERT_TRUE(t);
    // The text becomes "ciao▁ciao" before merging. The first word builds up through ci and ao to
    // 17; the second does the same and then joins its ▁ to give 18. The leading 2 is the <bos>
    // that the post-processor template puts before the sequence when the flag is true.
    EXPECT_EQ(t->encode("ciao ciao", true), (Ids{2, 17, 18}));
    EXPECT_EQ(t->encode("è", false), (Ids{4, 5}));
    // The emoji is the four bytes F0 9F 98 80, and each has its own fallback token in the
    // vocabulary, ids 6 to 9.
    EXPECT_EQ(t->encode("😀", false), (Ids{6, 7, 8, 9}));
    // The vocabulary has no byte tokens for x, y and z, so byte fallback cannot spell them and
    // they become unknown. With fuse_unk the three neighbours give a single id 3.
    EXPECT_EQ(t->encode("xyz", false), (Ids{3})) << "unknown characters fuse into one <unk>";
    // Tokens 4 and 5 are half a character each, so the decoder has to gather neighbouring byte
    // tokens before it reads them as UTF-8. The <bos> in front is dropped because special tokens
    // are skipped.
    EXPECT_EQ(t->decode(Ids{2, 17, 18, 4, 5}, true), "ciao ciaoè");
    EXPECT_EQ(t->tokenBytes(18), " ciao");
    EXPECT_EQ(t->tokenBytes(4), "\xC3");
    EXPECT_EQ(t->bosToken(), "<bos>");
    EXPECT_EQ(t->eosToken(), "<eos>");
    EXPECT_EQ(t->unkToken(), "<unk>");
    // With no generation config given, the stop ids come from the config's eos_token, which the
    // vocabulary maps to 1.
    EXPECT_EQ(t->endOfSequenceIds(), (Ids{1}));
}

// Rewrites the files of one folder step by step and loads it again after each change, so every
// step depends on what the earlier ones left on disk.
TEST(Tokenizer, LoadsAFolderWithItsTemplateAndGenerationConfig) {
    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    const fs::path folder = env.path() / "model";
    qxtest::writeFile(folder / "tokenizer.json", byteFallbackJson);
    qxtest::writeFile(folder / "tokenizer_config.json",
                      R"({"eos_token": "<eos>", "chat_template": "config {{ messages[0].content }}"})");
    qxtest::writeFile(folder / "generation_config.json", R"({"eos_token_id": [1, 0, 1]})");
    const nlohmann::json messages = nlohmann::json::array({{{"role", "user"}, {"content", "x"}}});

    auto t = Tokenizer::load(folder);
    ASSERT_TRUE(t.ok()) << t.error().message;
    // The list in generation_config.json is [1, 0, 1]: the repeated 1 is dropped and the order of
    // first appearance is kept. Id 0 can only come from that file, as the config's eos_token gives
    // just 1.
    EXPECT_EQ((*t)->endOfSequenceIds(), (Ids{1, 0}));
    EXPECT_EQ(*(*t)->applyChatTemplate(messages, true, {}), "config x");

    // chat_template.jinja wins over the config's template; variables reach the template.
    qxtest::writeFile(folder / "chat_template.jinja",
                      "{{ bos_token }}{{ messages[0].content }}{% if add_generation_prompt %}>{% endif %}"
                      "{{ enable_thinking }}\n");
    t = Tokenizer::load(folder);
    ASSERT_TRUE(t.ok());
    // This config sets no bos_token, so that variable prints as nothing. The true argument brings
    // the ">", the boolean prints in Python's spelling as "False", and the newline that ends the
    // template file does not reach the output.
    EXPECT_EQ(*(*t)->applyChatTemplate(messages, true, {{"enable_thinking", false}}), "x>False");

    // Two loads are two independent tokenizers.
    auto again = Tokenizer::load(folder);
    ASSERT_TRUE(again.ok());
    EXPECT_NE(again->get(), t->get());

    // Without a template the folder loads; only chat rendering fails, with its own code.
    fs::remove(folder / "chat_template.jinja");
    // The template lives in two places by now, so the config has to be emptied as well as the
    // jinja file removed; otherwise the load would fall back to the "config ..." template.
    qxtest::writeFile(folder / "tokenizer_config.json", "{}");
    t = Tokenizer::load(folder);
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE((*t)->hasChatTemplate());
    auto missing = (*t)->applyChatTemplate(messages, true, {});
    ASSERT_FALSE(missing.ok());
    // A separate code lets a caller tell a model that has no chat template from one whose template
    // broke while rendering.
    EXPECT_EQ(missing.error().code, Tokenizer::missingChatTemplate);

    // A template that fails for another reason reports that reason.
    qxtest::writeFile(folder / "chat_template.jinja", "{{ raise_exception('no system role') }}");
    t = Tokenizer::load(folder);
    auto raised = (*t)->applyChatTemplate(messages, true, {});
    ASSERT_FALSE(raised.ok());
    EXPECT_EQ(raised.error().code, Tokenizer::templateFailed);
    EXPECT_NE(raised.error().message.find("no system role"), std::string::npos);
}

TEST(Tokenizer, BadFilesFailWithAClearError) {
    const std::string good = byteLevelJson;
    // From the merges cases on, each text has a usable vocab and one broken part, so the failure
    // points at that part. For example "a z" names a token missing from the vocab, "abc" has no
    // space to split it into a pair, and [1, 2] holds numbers where token texts belong. The id
    // 99999999999 does not fit in 32 bits.
    const std::string cases[] = {
        "",
        "not json at all",
        good.substr(0, good.size() / 2),  // truncated
        "[]",
        R"({"model": {"type": "WordPiece", "vocab": {}}})",
        R"({"model": {"type": "BPE", "vocab": []}})",
        R"({"model": {"type": "BPE", "vocab": {}}})",
        R"({"model": {"type": "BPE", "vocab": {"a": -1}}})",
        R"({"model": {"type": "BPE", "vocab": {"a": 99999999999}}})",
        R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["a z"]}})",
        R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["abc"]}})",
        R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": [[1, 2]]}})",
        R"({"model": {"type": "BPE", "vocab": {"a": 0}}, "normalizer": {"type": "Precompiled"}})",
        R"({"model": {"type": "BPE", "vocab": {"a": 0}}, "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "(unclosed"}}})",
        R"({"model": {"type": "BPE", "vocab": {"a": 0}}, "added_tokens": [{"id": 1, "content": ""}]})",
        R"({"model": {"type": "BPE", "vocab": {"a": 0}, "unk_token": "<missing>"}})",
        R"({"model": {"type": "BPE", "vocab": {"a": 0}}, "post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<nope>"}}]}})",
        R"({"model": {"type": "BPE", "vocab": {"a": 0}}, "decoder": {"type": "WordPiece"}})",
    };
    for (const auto& json : cases) {
        auto t = Tokenizer::fromTexts(json, "", "");
        // ASSERT ends the test at the first text that is accepted, since reading an error from a
        // good result makes no sense. The message shows only the first 120 characters, because the
        // truncated fixture is long.
        ASSERT_FALSE(t.ok()) << json.substr(0, 120);
        EXPECT_EQ(t.error().code, Tokenizer::malformedFiles) << json.substr(0, 120);
        EXPECT_FALSE(t.error().message.empty());
    }
    auto badConfig = Tokenizer::fromTexts(good, "{not json", "");
    ASSERT_FALSE(badConfig.ok());
    // The tokenizer text is good here, so the message must name the config as the culprit, even
    // though the texts were passed in memory and no file was opened.
    EXPECT_NE(badConfig.error().message.find("tokenizer_config.json"), std::string::npos);

    // A template that does not parse still lets the tokenizer load; chat rendering says why.
    auto badTemplate = Tokenizer::fromTexts(good, "", "{% if %}");
    ASSERT_TRUE(badTemplate.ok());
    auto rendered = (*badTemplate)->applyChatTemplate(nlohmann::json::array(), true, {});
    ASSERT_FALSE(rendered.ok());
    EXPECT_EQ(rendered.error().code, Tokenizer::templateFailed);
}

// Goes through three folder states in order: no tokenizer.json, an oversized one, then a good one
// beside a FIFO.
TEST(Tokenizer, HugeOrMissingFilesAreRefusedWithoutReading) {
    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    const fs::path folder = env.path() / "junk";
    fs::create_directories(folder);
    EXPECT_EQ(Tokenizer::load(folder).error().code, Tokenizer::malformedFiles) << "no tokenizer.json";

    // 200 MB of junk (sparse: nothing is written to disk) is refused by its size.
    const fs::path junk = folder / "tokenizer.json";
    const int fd = ::open(junk.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extending the empty file sets its size to 209,715,200 bytes without writing data, so the
    // test stays fast and the loader still sees a huge file.
    ASSERT_EQ(::ftruncate(fd, 200LL << 20), 0);
    ::close(fd);
    auto t = Tokenizer::load(folder);
    ASSERT_FALSE(t.ok());
    // The zero bytes in the file would fail as JSON too, so the code alone proves nothing; the
    // message shows that the size was the reason.
    EXPECT_NE(t.error().message.find("too large"), std::string::npos);

    // A FIFO where a config belongs is refused at once, in Italian, never waited on.
    qxtest::writeFile(junk, byteFallbackJson);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // loader that simply opened it would hang the test. tokenizer.json was made valid just before,
    // which leaves the config as the only cause of failure.
    ASSERT_EQ(::mkfifo((folder / "tokenizer_config.json").c_str(), 0600), 0);
    auto fifo = Tokenizer::load(folder);
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().code, Tokenizer::malformedFiles);
    EXPECT_EQ(fifo.error().message, "File del modello non valido: tokenizer_config.json non è un file normale");
}

TEST(Tokenizer, MergeTableGrowsAndKeepsTheBestRank) {
    qx::MergeTable table;
    table.reserve(2);  // far too small: inserting must grow it
    // Each pair (i, 7i + 1) is distinct and carries rank i and merged id i + 1, so an entry lost
    // or mixed up while the table grows shows in the lookups below.
    for (int32_t i = 0; i < 20000; ++i) table.insert(i, i * 7 + 1, {i, i + 1});
    // The pair (5, 36) is already there from i = 5, since 5 * 7 + 1 = 36, with rank 5. The loop
    // below meets it again and would see 99999 and 0 if this insert had replaced it.
    table.insert(5, 36, {99999, 0});  // a later, worse rank for a known pair is ignored
    for (int32_t i = 0; i < 20000; ++i) {
        const auto* merge = table.find(i, i * 7 + 1);
        ASSERT_NE(merge, nullptr) << i;
        EXPECT_EQ(merge->rank, i);
        EXPECT_EQ(merge->merged, i + 1);
    }
    // The left id 1 was stored only with 8 on its right, so matching one half of a pair is not
    // enough.
    EXPECT_EQ(table.find(1, 1), nullptr);
    EXPECT_EQ(table.find(-1, -1), nullptr) << "the empty-slot key is not a pair";
}

}  // namespace
