// The embedding models behind ModelRuntime::loadEmbeddingModel, over an encoder (and its vision
// tower) from the runtime's architecture table: the task prompt, the token sequence with its
// markers, pictures through the vision tower, and the truncation of the vector to the
// dimensions asked for.
//
//   auto model = loadEmbeddingModel(folder, tokenizer, /*withVision=*/false);
//   auto v = (*model)->embed({"testo", "titolo", {}}, EmbeddingTask::document, 256);
//
// An encoder that frames its own inputs (the multimodal Gemma one) gets <bos>/<eos> and the
// picture markers placed here; one that leaves it to the tokenizer reads texts only. A
// text-only model refuses images; the image-capable one also embeds texts. Thread-safe: each
// model serialises its own work.
#pragma once

#include "QXAI/ModelRuntime.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"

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

Result<std::shared_ptr<EmbeddingModel>> loadEmbeddingModel(const runtime::ModelFolder& folder,
                                                           std::shared_ptr<Tokenizer> tokenizer, bool withVision);

}  // namespace qx
