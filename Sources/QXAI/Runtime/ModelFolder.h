// A model folder as the hub ships it: config.json plus safetensors weights (mapped, not read).
//
//   auto folder = ModelFolder::open(path);
//   folder->modelType();               // "qwen3", "gemma3_text", ...
//   folder->textConfig()["hidden_size"]
//
// Vision-language repositories nest the text model's settings under "text_config";
// textConfig() returns that object when present, else the top level. Immutable once opened.
#pragma once

#include "QXAI/Runtime/Linear.h"
#include "QXAI/Runtime/SafeTensors.h"
#include "QXCore/Error.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace qx::runtime {

class ModelFolder {
public:
    static Result<ModelFolder> open(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return path_; }
    const nlohmann::json& config() const { return config_; }
    const nlohmann::json& textConfig() const;
    std::string modelType() const;  // of the text model when nested
    const TensorStore& tensors() const { return tensors_; }
    const QuantizationConfig& quantization() const { return quantization_; }

    // Typed reads of the text config with defaults; a present key of the wrong type is an error.
    Result<int64_t> integer(const std::string& key) const;
    int64_t integer(const std::string& key, int64_t fallback) const;
    double number(const std::string& key, double fallback) const;
    bool flag(const std::string& key, bool fallback) const;

    // The prefix under which the text model's tensors live ("model.", "language_model.model.",
    // ...), found from where "embed_tokens.weight" sits.
    const std::string& prefix() const { return prefix_; }

private:
    std::filesystem::path path_;
    nlohmann::json config_;
    TensorStore tensors_;
    QuantizationConfig quantization_;
    std::string prefix_;
};

}  // namespace qx::runtime
