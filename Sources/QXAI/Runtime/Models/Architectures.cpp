#include "QXAI/Runtime/Models/DenseDecoder.h"
#include "QXAI/Runtime/Models/Encoder.h"
#include "QXAI/Runtime/Models/HybridDecoder.h"
#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Models/VisionTower.h"
// The multimodal embedding model's text encoder.
#include "QXAI/Runtime/Models/GemmaEncoder.h"

#include <functional>
#include <utility>

namespace qx::runtime {

namespace {

// model_type → builder. A new architecture (the hybrid linear-attention decoder, the encoder
// with per-layer inputs) adds its line here and its own file beside DenseDecoder/Encoder.
// Every model the runtime offers is loaded through these tables, embedders with their vision
// towers included.
using LanguageModelBuilder = Result<std::unique_ptr<LanguageModel>> (*)(const ModelFolder&);
using EncoderBuilder = Result<EncoderParts> (*)(const ModelFolder&, bool withVision);

// An encoder without a vision tower of its own: text only, whatever was asked.
Result<EncoderParts> textOnlyEncoder(const ModelFolder& folder, bool) {
    auto text = loadEncoder(folder);
    if (!text) return text.error();
    return EncoderParts{std::move(*text), nullptr};
}

const std::vector<std::pair<std::string, LanguageModelBuilder>>& languageBuilders() {
    static const std::vector<std::pair<std::string, LanguageModelBuilder>> table{
        {"qwen3", loadDenseDecoder},   {"qwen2", loadDenseDecoder},    {"llama", loadDenseDecoder},
        {"mistral", loadDenseDecoder}, {"qwen3_5", loadHybridDecoder}, {"qwen3_5_text", loadHybridDecoder},
    };
    return table;
}

const std::vector<std::pair<std::string, EncoderBuilder>>& encoderBuilders() {
    static const std::vector<std::pair<std::string, EncoderBuilder>> table{
        {"gemma3_text", textOnlyEncoder},
        {"gemma_embedding", textOnlyEncoder},
        {"embedding_gemma2", loadGemmaEncoderParts},
        {"embedding_gemma2_text", loadGemmaEncoderParts},
    };
    return table;
}

}  // namespace

Result<std::unique_ptr<LanguageModel>> loadLanguageModel(const ModelFolder& folder) {
    const std::string type = folder.modelType();
    for (const auto& [name, build] : languageBuilders())
        if (name == type) return build(folder);
    return Error("Architettura del modello non supportata: " + (type.empty() ? std::string("(nessuna)") : type));
}

Result<EncoderParts> loadEncoderParts(const ModelFolder& folder, bool withVision) {
    // Multimodal repositories name the whole model at the top and the text part inside; the
    // whole model's name, when known, decides (its builder brings the vision tower too).
    const std::string type = folder.modelType();
    const auto top = folder.config().find("model_type");
    const std::string outer = top != folder.config().end() && top->is_string() ? top->get<std::string>() : "";
    for (const std::string& wanted : {outer, type})
        for (const auto& [name, build] : encoderBuilders())
            if (!wanted.empty() && name == wanted) return build(folder, withVision);
    return Error("Architettura del modello non supportata: " + (type.empty() ? std::string("(nessuna)") : type));
}

Result<std::unique_ptr<EncoderModel>> loadEncoderModel(const ModelFolder& folder) {
    auto parts = loadEncoderParts(folder, false);
    if (!parts) return parts.error();
    return std::move(parts->text);
}

Result<std::unique_ptr<VisionEncoder>> loadVisionEncoder(const ModelFolder& folder) {
    const std::string type = folder.modelType();
    if ((type == "qwen3_5" || type == "qwen3_5_text") && folder.config().contains("vision_config"))
        return loadVisionTower(folder);
    return std::unique_ptr<VisionEncoder>();
}

std::vector<std::string> languageModelTypes() {
    std::vector<std::string> out;
    for (const auto& [name, _] : languageBuilders()) out.push_back(name);
    return out;
}

std::vector<std::string> encoderModelTypes() {
    std::vector<std::string> out;
    for (const auto& [name, _] : encoderBuilders()) out.push_back(name);
    return out;
}

}  // namespace qx::runtime
