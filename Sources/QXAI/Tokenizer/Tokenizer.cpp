#include "QXAI/Tokenizer/Tokenizer.h"

namespace qx {

class TokenizerModel {};
class ChatTemplate {};

Tokenizer::Tokenizer() = default;
Tokenizer::~Tokenizer() = default;

Result<std::shared_ptr<Tokenizer>> Tokenizer::load(const std::filesystem::path&) {
    return Error("Tokenizer not available yet", malformedFiles);
}
Result<std::shared_ptr<Tokenizer>> Tokenizer::fromTexts(std::string_view, std::string_view, std::string_view) {
    return Error("Tokenizer not available yet", malformedFiles);
}
std::vector<int32_t> Tokenizer::encode(std::string_view, bool) const { return {}; }
std::string Tokenizer::decode(std::span<const int32_t>, bool) const { return {}; }
const std::string& Tokenizer::tokenBytes(int32_t) const { static const std::string empty; return empty; }
std::optional<std::string> Tokenizer::tokenText(int32_t) const { return std::nullopt; }
std::optional<int32_t> Tokenizer::tokenId(std::string_view) const { return std::nullopt; }
size_t Tokenizer::vocabularySize() const { return 0; }
bool Tokenizer::isSpecial(int32_t) const { return false; }
std::optional<std::string> Tokenizer::bosToken() const { return bos_; }
std::optional<std::string> Tokenizer::eosToken() const { return eos_; }
std::optional<std::string> Tokenizer::unkToken() const { return unk_; }
std::vector<int32_t> Tokenizer::endOfSequenceIds() const { return eosIds_; }
bool Tokenizer::hasChatTemplate() const { return false; }
Result<std::string> Tokenizer::applyChatTemplate(const nlohmann::json&, bool, const nlohmann::json&) const {
    return Error("The model has no chat template", missingChatTemplate);
}

}  // namespace qx
