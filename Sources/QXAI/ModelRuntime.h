// What the describer and the embedder ask of a model runtime: load a model folder into a
// handle (model + tokenizer), then run guided generation or embeddings on it. ModelRuntime::cpu()
// is our own CPU runtime; tests hand in their own implementation to make loads fail or wait.
//
//   auto runtime = qx::ModelRuntime::cpu();
//   auto lm = runtime->loadVisionLanguageModel(spec.directory());
//   auto grammar = (*lm)->compileGrammar(qx::FileCard::jsonSchema());
//   auto answer = (*lm)->generate({prompt, nullptr, 320}, *grammar);   // JSON text
//
// Handles are thread-safe: each serialises its own model work (one operation at a time with
// exclusive use of the model), so callers on several threads simply queue.
#pragma once

#include "QXAI/Grammar/TokenGrammar.h"
#include "QXCore/Error.h"
#include "QXCore/RgbImage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct GenerationRequest {
    std::string prompt;               // the user message's text
    const RgbImage* image = nullptr;  // shown with the message when present
    int maxTokens = 320;              // GrammarError::incompleteOutput when reached first
    int imageSide = 512;              // images are resized to this square before the model
    // Each piece of answer text as it is decided; returning false stops the loop.
    std::function<bool(std::string_view)> onChunk;
};

class VisionLanguageModel {
public:
    virtual ~VisionLanguageModel() = default;
    // The schema compiled against this model's vocabulary; built once per loaded model.
    virtual Result<std::shared_ptr<const TokenGrammar>> compileGrammar(std::string_view schema) = 0;
    // One chat turn (the user message, thinking switched off) answered under the grammar.
    // Errors with GrammarError codes pass through (incompleteOutput, prematureEnd).
    virtual Result<std::string> generate(const GenerationRequest& request,
                                         const std::shared_ptr<const TokenGrammar>& grammar) = 0;
};

enum class EmbeddingTask { document, searchQuery };

// An image handed to the embedding model: its pixels, or else the file to read.
struct EmbeddingImage {
    std::optional<RgbImage> pixels;
    std::filesystem::path file;
};

struct EmbeddingInput {
    std::string text;
    std::optional<std::string> title;
    std::vector<EmbeddingImage> images;
};

class EmbeddingModel {
public:
    virtual ~EmbeddingModel() = default;
    // A unit-length vector of `dimensions` floats.
    virtual Result<std::vector<float>> embed(const EmbeddingInput& input, EmbeddingTask task, int dimensions) = 0;
    // One result per input, in order, each what embed() gives for it. Models that can run texts
    // together override this (one pass over the weights for all of them); by default, one by one.
    virtual std::vector<Result<std::vector<float>>> embedBatch(std::span<const EmbeddingInput> inputs,
                                                               EmbeddingTask task, int dimensions) {
        std::vector<Result<std::vector<float>>> out;
        out.reserve(inputs.size());
        for (const EmbeddingInput& input : inputs) out.push_back(embed(input, task, dimensions));
        return out;
    }
};

class ModelRuntime {
public:
    virtual ~ModelRuntime() = default;
    virtual Result<std::shared_ptr<VisionLanguageModel>> loadVisionLanguageModel(
        const std::filesystem::path& folder) = 0;
    // `withVision`: the image-capable instance; otherwise text only.
    virtual Result<std::shared_ptr<EmbeddingModel>> loadEmbeddingModel(const std::filesystem::path& folder,
                                                                       bool withVision) = 0;

    // The runtime of this program (process-wide, stateless apart from its thread pool).
    static std::shared_ptr<ModelRuntime> cpu();
};

}  // namespace qx
