/*
 * Builds a tokenizer from a model folder or from texts in memory, then answers encoding, decoding
 * and chat-template requests. Both ways in end in TokenizerBuilder::build, which parses the
 * vocabulary into a model first, then adds the special tokens, the end-of-sequence ids and the
 * chat template. Encoding, decoding and token lookups are passed to that model, while
 * applyChatTemplate gathers the variables and renders the parsed template. Failures in loading and
 * rendering come back as Error results with a code for the kind of failure.
 */
#include "QXAI/Tokenizer/Tokenizer.h"

#include "QXAI/Tokenizer/Jinja.h"
#include "QXAI/Tokenizer/TokenizerModel.h"
#include "QXCore/FileBytes.h"

#include <algorithm>
#include <filesystem>

namespace qx {

// The folder's chat template, or why it could not be parsed (reported when a chat is rendered,
// so a model whose template we cannot read still loads for plain encoding).
class ChatTemplate {
public:
    // Null when parsing failed. applyChatTemplate tests it before rendering and reports parseError
    // instead.
    std::shared_ptr<const jinja::Template> parsed;
    std::string parseError;
};

namespace {

// 67,108,864 bytes.
constexpr uintmax_t maxTokenizerJsonBytes = 64u << 20;  // real files reach ~35 MB
// 8,388,608 bytes, applied separately to tokenizer_config.json and generation_config.json.
constexpr uintmax_t maxConfigBytes = 8u << 20;

// Reads a whole file, refusing one larger than `limit` before reading it.
// Opened without blocking and checked on the descriptor: a FIFO or a device in a downloaded
// folder is refused at once, never waited on.
Result<std::optional<std::string>> readFile(const std::filesystem::path& path, uintmax_t limit) {
    const std::string name = path.filename().string();
    WholeFile file = readWholeFileOrWhy(path, size_t(limit));
    switch (file.problem) {
        case WholeFile::Problem::none: return std::optional<std::string>(std::move(file.bytes));
        // An absent file is a success holding no text, so the caller decides whether the file was
        // required. An existing empty file gives an empty string instead.
        case WholeFile::Problem::missing: return std::optional<std::string>();
        case WholeFile::Problem::tooLarge: {
            // The size is looked up again only for the message. The error_code overload does not
            // throw, and a failed lookup prints "?" in place of the number.
            std::error_code ec;
            const uintmax_t size = std::filesystem::file_size(path, ec);
            return Error(name + " is too large (" + (ec ? std::string("?") : std::to_string(size)) + " bytes)",
                         Tokenizer::malformedFiles);
        }
        case WholeFile::Problem::notRegularFile:
            return Error("File del modello non valido: " + name + " non è un file normale", Tokenizer::malformedFiles);
        case WholeFile::Problem::unreadable: break;
    }
    return Error("File del modello illeggibile: " + name, Tokenizer::malformedFiles);
}

Result<nlohmann::json> parseJson(std::string_view text, const char* name) {
    // With exceptions turned off, a syntax error yields a discarded value, which the next line
    // turns into an Error naming the file. Empty text is a syntax error too, so build skips the
    // optional files when they are empty.
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return Error(std::string(name) + " is not valid JSON", Tokenizer::malformedFiles);
    return j;
}

// A special token in a config is a text or {"content": text}.
std::optional<std::string> tokenSetting(const nlohmann::json& config, const char* key) {
    if (!config.is_object()) return std::nullopt;
    auto it = config.find(key);
    if (it == config.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object() && it->contains("content") && (*it)["content"].is_string())
        return (*it)["content"].get<std::string>();
    return std::nullopt;
}

}  // namespace

struct TokenizerBuilder {
    // Only tokenizerJson is required; each of the other texts may be empty, meaning that it was
    // not supplied.
    static Result<std::shared_ptr<Tokenizer>> build(std::string_view tokenizerJson, std::string_view configJson,
                                                    std::string_view generationConfigJson,
                                                    std::string_view templateText) {
        // load already refuses a missing file; this also catches one that exists but is empty, and
        // an empty text passed to fromTexts.
        if (tokenizerJson.empty()) return Error("the model folder has no tokenizer.json", Tokenizer::malformedFiles);
        auto raw = parseTokenizerJson(tokenizerJson);
        if (!raw) return raw.error();
        auto model = TokenizerModel::build(*raw);
        if (!model) return model.error();

        // Starting from an empty object lets the lookups below run the same way when there is no
        // config.
        nlohmann::json config = nlohmann::json::object();
        if (!configJson.empty()) {
            auto parsed = parseJson(configJson, "tokenizer_config.json");
            if (!parsed) return parsed.error();
            if (!parsed->is_object()) return Error("tokenizer_config.json is not an object", Tokenizer::malformedFiles);
            config = std::move(*parsed);
        }

        std::shared_ptr<Tokenizer> tokenizer(new Tokenizer());
        // The model must be in place before the steps below, since tokenId and vocabularySize read
        // it.
        tokenizer->model_ = std::move(*model);
        // An absent or non-boolean setting leaves the model's own value of cleanUpSpaces
        // untouched.
        if (auto it = config.find("clean_up_tokenization_spaces"); it != config.end() && it->is_boolean()) {
            tokenizer->model_->cleanUpSpaces = it->get<bool>();
        }
        tokenizer->bos_ = tokenSetting(config, "bos_token");
        tokenizer->eos_ = tokenSetting(config, "eos_token");
        tokenizer->unk_ = tokenSetting(config, "unk_token");

        auto addEos = [&](int64_t id) {
            // The range is checked on the 64-bit value, before narrowing. Otherwise 4294967297
            // would shrink to 1 and mark an unrelated token as the end. With a vocabulary of 100
            // tokens, ids 0 to 99 pass.
            if (id < 0 || size_t(id) >= tokenizer->vocabularySize()) return;
            // The same id often appears in both configs, so duplicates are dropped and first-seen
            // order is kept.
            if (std::find(tokenizer->eosIds_.begin(), tokenizer->eosIds_.end(), int32_t(id)) ==
                tokenizer->eosIds_.end()) {
                tokenizer->eosIds_.push_back(int32_t(id));
            }
        };
        // The config's token goes first. If eos_token is id 2 and the generation config lists [2,
        // 7], the result is 2, 7. A token text the vocabulary does not know adds nothing.
        if (tokenizer->eos_) {
            if (auto id = tokenizer->tokenId(*tokenizer->eos_)) addEos(*id);
        }
        if (!generationConfigJson.empty()) {
            auto generation = parseJson(generationConfigJson, "generation_config.json");
            // Unlike tokenizer_config.json, a generation config that is malformed or not an object
            // does not fail the build; it just contributes no ids. The setting may be a single id
            // or a list, and list entries that are not integers are skipped.
            if (generation && generation->is_object() && generation->contains("eos_token_id")) {
                const auto& eos = (*generation)["eos_token_id"];
                if (eos.is_number_integer()) addEos(eos.get<int64_t>());
                if (eos.is_array()) {
                    for (const auto& id : eos) {
                        if (id.is_number_integer()) addEos(id.get<int64_t>());
                    }
                }
            }
        }

        // The template: chat_template.jinja, else the config's text (or its "default" entry).
        std::string source(templateText);
        if (source.empty()) {
            auto it = config.find("chat_template");
            if (it != config.end() && it->is_string()) {
                source = it->get<std::string>();
            } else if (it != config.end() && it->is_array()) {
                // Templates under other names are ignored, and without a "default" entry source
                // stays empty. The loop runs to the end, so the last matching entry wins if there
                // are several.
                for (const auto& entry : *it) {
                    if (entry.is_object() && entry.value("name", "") == "default" && entry.contains("template") &&
                        entry["template"].is_string()) {
                        source = entry["template"].get<std::string>();
                    }
                }
            }
        }
        // With no source chatTemplate_ stays null, which is how hasChatTemplate and
        // applyChatTemplate recognise a model without one. A parse error is stored instead of
        // returned, so the build still succeeds.
        if (!source.empty()) {
            auto chat = std::make_unique<ChatTemplate>();
            auto parsed = jinja::Template::parse(source);
            if (parsed)
                chat->parsed = *parsed;
            else
                chat->parseError = parsed.error().message;
            tokenizer->chatTemplate_ = std::move(chat);
        }
        return tokenizer;
    }
};

Tokenizer::Tokenizer() = default;
// Defined below ChatTemplate so that the class is complete where a Tokenizer's members are
// destroyed.
Tokenizer::~Tokenizer() = default;

// Only tokenizer.json must exist. The other three may be missing, but one that is present and too
// large, unreadable or not a regular file fails the whole load.
Result<std::shared_ptr<Tokenizer>> Tokenizer::load(const std::filesystem::path& modelFolder) {
    auto tokenizerJson = readFile(modelFolder / "tokenizer.json", maxTokenizerJsonBytes);
    if (!tokenizerJson) return tokenizerJson.error();
    if (!*tokenizerJson) return Error("the model folder has no tokenizer.json", malformedFiles);
    auto config = readFile(modelFolder / "tokenizer_config.json", maxConfigBytes);
    if (!config) return config.error();
    auto generation = readFile(modelFolder / "generation_config.json", maxConfigBytes);
    if (!generation) return generation.error();
    auto chat = readFile(modelFolder / "chat_template.jinja", jinja::maxSourceBytes);
    if (!chat) return chat.error();
    // Missing files become empty texts here. The strings made by value_or live until build
    // returns, so the views passed to it are valid for the length of that call.
    return TokenizerBuilder::build(**tokenizerJson, config->value_or(""), generation->value_or(""), chat->value_or(""));
}

// No generation config is passed, so the end-of-sequence ids can come only from the config's
// eos_token.
Result<std::shared_ptr<Tokenizer>> Tokenizer::fromTexts(std::string_view tokenizerJson, std::string_view configJson,
                                                        std::string_view chatTemplate) {
    return TokenizerBuilder::build(tokenizerJson, configJson, {}, chatTemplate);
}

std::vector<int32_t> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const {
    return model_->encode(text, addSpecialTokens);
}

std::string Tokenizer::decode(std::span<const int32_t> ids, bool skipSpecial) const {
    return model_->decode(ids.data(), ids.size(), skipSpecial);
}

const std::string& Tokenizer::tokenBytes(int32_t id) const {
    return model_->tokenBytes(id);
}
std::optional<std::string> Tokenizer::tokenText(int32_t id) const {
    return model_->tokenText(id);
}
std::optional<int32_t> Tokenizer::tokenId(std::string_view token) const {
    return model_->tokenId(token);
}
size_t Tokenizer::vocabularySize() const {
    return model_->vocabularySize();
}
bool Tokenizer::isSpecial(int32_t id) const {
    return model_->isSpecial(id);
}
std::optional<std::string> Tokenizer::bosToken() const {
    return bos_;
}
std::optional<std::string> Tokenizer::eosToken() const {
    return eos_;
}
std::optional<std::string> Tokenizer::unkToken() const {
    return unk_;
}
// Without duplicates, the config's eos_token first. Empty when neither config gave an id inside
// the vocabulary.
std::vector<int32_t> Tokenizer::endOfSequenceIds() const {
    return eosIds_;
}
// Also true for a template that failed to parse; in that case applyChatTemplate returns the parse
// error.
bool Tokenizer::hasChatTemplate() const {
    return chatTemplate_ != nullptr;
}

Result<std::string> Tokenizer::applyChatTemplate(const nlohmann::json& messages, bool addGenerationPrompt,
                                                 const nlohmann::json& extraVariables) const {
    if (!chatTemplate_) return Error("The model has no chat template", missingChatTemplate);
    if (!chatTemplate_->parsed) return Error("chat template: " + chatTemplate_->parseError, templateFailed);
    // Null stands for no extra variables; other values that are not objects, such as a list, are
    // refused.
    if (!extraVariables.is_null() && !extraVariables.is_object()) {
        return Error("chat template variables must be a JSON object", templateFailed);
    }
    nlohmann::json variables = extraVariables.is_object() ? extraVariables : nlohmann::json::object();
    // Set after the caller's variables are copied, so entries named messages or
    // add_generation_prompt in extraVariables are overwritten by the real arguments.
    variables["messages"] = messages;
    variables["add_generation_prompt"] = addGenerationPrompt;
    // For the special tokens the caller's value wins over the config's. A missing bos or eos token
    // becomes an empty text, while a missing unk token is left out of the variables altogether.
    if (!variables.contains("bos_token")) variables["bos_token"] = bos_.value_or("");
    if (!variables.contains("eos_token")) variables["eos_token"] = eos_.value_or("");
    if (!variables.contains("unk_token") && unk_) variables["unk_token"] = *unk_;
    auto rendered = chatTemplate_->parsed->render(variables);
    if (!rendered) return Error("chat template: " + rendered.error().message, templateFailed);
    return rendered;
}

}  // namespace qx
