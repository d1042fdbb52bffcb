// A model folder's tokenizer: tokenizer.json (normalizer, pre-tokenizer, byte-level BPE or
// SentencePiece-style BPE with byte fallback, added and special tokens), tokenizer_config.json
// and the chat template (chat_template.jinja, or the config's "chat_template").
//
//   auto tok = qx::Tokenizer::load(spec.directory());          // Result<shared_ptr<Tokenizer>>
//   auto ids = (*tok)->encode("Ciao mondo", /*addSpecialTokens=*/true);
//   std::string text = (*tok)->decode(ids, /*skipSpecial=*/true);
//   auto prompt = (*tok)->applyChatTemplate(messages, true, {{"enable_thinking", false}});
//
// A loaded Tokenizer is immutable: every const call is thread-safe. Each load reads the folder
// again; nothing is cached between loads.
#pragma once

#include "QXCore/Error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class TokenizerModel;
class ChatTemplate;

class Tokenizer {
public:
    // Error codes of Error::code for failures of this class.
    enum ErrorCode : int {
        malformedFiles = 5100,       // tokenizer.json or tokenizer_config.json unreadable or unsupported
        missingChatTemplate = 5101,  // the folder has no chat template
        templateFailed = 5102,       // the template failed to parse or render (raise_exception too)
    };

    // Reads tokenizer.json (required), tokenizer_config.json, special_tokens_map.json and the
    // chat template of the folder. Files over 64 MiB or malformed are refused with an Error.
    static Result<std::shared_ptr<Tokenizer>> load(const std::filesystem::path& modelFolder);
    // Same, from the texts themselves (tests, fuzzing). Empty texts count as absent files.
    static Result<std::shared_ptr<Tokenizer>> fromTexts(std::string_view tokenizerJson, std::string_view configJson,
                                                        std::string_view chatTemplate);

    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Special tokens written in `text` are recognised as such; `addSpecialTokens` adds what the
    // post-processor adds (e.g. Gemma's <bos>).
    std::vector<int32_t> encode(std::string_view text, bool addSpecialTokens) const;
    // Unknown ids are skipped; bytes that do not form UTF-8 (a character cut between tokens)
    // become U+FFFD. Streaming decoders should join tokenBytes() instead.
    std::string decode(std::span<const int32_t> ids, bool skipSpecial) const;

    // The bytes a token stands for in generated text, after byte-level or byte-fallback
    // decoding ("Ġa" gives " a", "<0x0A>" gives "\n", "▁a" gives " a"); a special or control
    // token gives its own text. An unknown id gives an empty string.
    const std::string& tokenBytes(int32_t id) const;
    // The token's own text as the vocabulary writes it, if the id exists.
    std::optional<std::string> tokenText(int32_t id) const;
    std::optional<int32_t> tokenId(std::string_view token) const;
    // One more than the largest id (vocabulary and added tokens).
    size_t vocabularySize() const;
    bool isSpecial(int32_t id) const;

    std::optional<std::string> bosToken() const;
    std::optional<std::string> eosToken() const;
    std::optional<std::string> unkToken() const;
    // The eos token of the config, then those of generation_config.json, deduplicated.
    std::vector<int32_t> endOfSequenceIds() const;

    bool hasChatTemplate() const;
    // Renders the chat template with `messages` (array of {role, content}), the flag
    // add_generation_prompt, bos_token/eos_token and every key of `extraVariables`
    // (e.g. "enable_thinking"). Fails with missingChatTemplate or templateFailed.
    Result<std::string> applyChatTemplate(const nlohmann::json& messages, bool addGenerationPrompt,
                                          const nlohmann::json& extraVariables) const;

private:
    Tokenizer();
    std::unique_ptr<TokenizerModel> model_;
    std::unique_ptr<ChatTemplate> chatTemplate_;
    std::optional<std::string> bos_, eos_, unk_;
    std::vector<int32_t> eosIds_;
    friend struct TokenizerBuilder;
};

}  // namespace qx
