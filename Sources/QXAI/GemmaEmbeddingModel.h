// The multimodal Gemma embedding model behind ModelRuntime::loadEmbeddingModel: the task
// prompt, the token sequence with its markers, the vision tower for pictures, and the
// truncation of the vector to the dimensions asked for.
//
//   auto model = loadGemmaEmbeddingModel(folder, tokenizer, /*withVision=*/false);
//   auto v = (*model)->embed({"testo", "titolo", {}}, EmbeddingTask::document, 256);
//
// A text-only model refuses images; the image-capable one also embeds texts. Thread-safe: each
// model serialises its own work.
#pragma once

#include "QXAI/ModelRuntime.h"
#include "QXAI/Runtime/ModelFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace qx {

class Tokenizer;

// The text the encoder reads for a task: "task: search result | query: …" for queries,
// "title: … | text: …" (title "none" when absent or empty) for documents.
std::string embeddingPrompt(const EmbeddingInput& input, EmbeddingTask task);

// Matryoshka truncation: the leading `dimensions` entries of a model vector, at unit length again.
std::vector<float> leadingUnitVector(const std::vector<float>& full, int dimensions);

// Whether the folder holds this architecture (config.json's model type, at the top or nested).
bool isGemmaEmbeddingFolder(const runtime::ModelFolder& folder);

Result<std::shared_ptr<EmbeddingModel>> loadGemmaEmbeddingModel(const runtime::ModelFolder& folder,
                                                                std::shared_ptr<Tokenizer> tokenizer, bool withVision);

}  // namespace qx
