// A model folder as the hub ships it: config.json plus safetensors weights (mapped, not read).
//
//   auto folder = ModelFolder::open(path);
//   folder->modelType();               // "qwen3", "gemma3_text", ...
//   ConfigReader settings = folder->settings();   // checked reads of the text config
//   settings.integer("hidden_size", 1, 1 << 16);
//
// Vision-language repositories nest the text model's settings under "text_config";
// textConfig() returns that object when present, else the top level. Immutable once opened.
// open() refuses a config.json that is not a regular file of at most 8 MiB holding an object, and
// a quantization block whose group size or bit width is of the wrong type or out of range.
#pragma once

#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/Weights/ConfigReader.h"
#include "QXAI/Runtime/Weights/SafeTensors.h"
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

    // Checked reads of the text config (see ConfigReader); the reader borrows this folder.
    ConfigReader settings() const { return ConfigReader(textConfig()); }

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
