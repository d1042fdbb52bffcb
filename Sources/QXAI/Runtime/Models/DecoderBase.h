// What the decoders share around their own blocks: the token embedding table (also the output
// head when tied), the final norm and output head, and forward() itself. forward() checks the
// call (tokens inside the vocabulary, positions matching the tokens, injected rows inside the
// span, a sequence of this model), fills in consecutive positions when none are given, runs the
// tokens in steps of at most kPrefillStep through the decoder's chunk(), and advances the
// sequence's next position past the highest one used.
//
//   class SomeDecoder final : public DecoderBase {
//       size_t layerCount() const override { return layers.size(); }
//       Status chunk(Sequence& seq, const Chunk& c) override {
//           embedTokens(c, x);  // then the blocks
//           if (c.lastLogits) finalLogits(x + lastRow, scratch, eps, c.lastLogits, pool);
//       }
//   };
//
// Like every model: immutable after loading, one forward at a time.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Ops/Linear.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::runtime {

inline constexpr int kPrefillStep = 512;  // tokens per pass while reading a prompt

class DecoderBase : public LanguageModel {
public:
    Linear embedding;
    std::optional<Linear> head;  // absent: tied to the embedding
    std::vector<float> finalNorm;
    int vocab = 0;
    size_t bytes = 0;
    std::vector<std::shared_ptr<MappedFile>> mappings;  // the weights the views point into

    int vocabularySize() const override { return vocab; }
    int hiddenSize() const override { return embedding.inFeatures(); }
    size_t weightBytes() const override { return bytes; }
    Status forward(Sequence& seq, std::span<const int32_t> tokens, std::span<const PositionId> positions,
                   const InjectedEmbeddings* injected, float* lastLogits) final;

    // What a decoding step reads besides the blocks: one embedding row and the whole head.
    size_t embeddingAndHeadBytes() const;

protected:
    // A step of at most kPrefillStep tokens: `offset` is the index of its first token within the
    // whole call; `lastLogits` is set on the last step only.
    struct Chunk {
        std::span<const int32_t> tokens;
        std::span<const PositionId> positions;
        const InjectedEmbeddings* injected;
        int offset;
        float* lastLogits;
    };
    virtual Status chunk(Sequence& seq, const Chunk& c) = 0;
    virtual size_t layerCount() const = 0;

    // The rows a chunk starts from: each token's embedding, or its injected row where the
    // injected span covers it.
    void embedTokens(const Chunk& c, float* rows) const;
    // lastLogits = head(rmsNorm(row) · finalNorm); `scratch` takes one hidden row.
    void finalLogits(const float* row, float* scratch, float eps, float* lastLogits, ThreadPool& pool) const;
};

// The untied output head's name: "lm_head", beside "model." in causal-LM checkpoints.
std::string outputHeadName(const std::string& prefix);

}  // namespace qx::runtime
