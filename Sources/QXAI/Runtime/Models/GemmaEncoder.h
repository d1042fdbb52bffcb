// The text encoder of the multimodal Gemma embedding model: a bidirectional transformer whose
// layers alternate symmetric sliding-window attention and full attention (wider heads, fewer
// key/value heads), each layer also fed its own slice of a projection of the input embeddings
// ("per-layer inputs") and scaled by a learned scalar. Norm weights are plain multipliers.
//
//   auto encoder = GemmaEncoder::load(folder);             // 4-bit or float, per tensor
//   EncoderInput doc{ids};                                  // <bos> … <eos>
//   auto vectors = (*encoder)->embedBatch({&doc, 1});      // mean-pooled, projected, unit length
//
// Per layer: x += norm(o(attention(norm(x))));  x += norm(mlp(norm(x)));
//            x += norm(P(gelu(G(x)) · pli));      x *= scalar
// where pli = norm((e · W) / sqrt(hidden)) sliced per layer, e the scaled input embeddings
// (image rows already in place). Several inputs run as one batch: every matrix product sees all
// their tokens, and each input attends only to itself.
//
// Immutable after load; embed calls use the shared thread pool and scratch buffers, so run one
// at a time per model (callers hold exclusive access).
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Weights/GemmaConfig.h"

#include <memory>
#include <span>
#include <vector>

namespace qx::runtime {

class GemmaEncoder final : public EncoderModel {
public:
    static Result<std::unique_ptr<GemmaEncoder>> load(const ModelFolder& folder);
    ~GemmaEncoder() override;

    const GemmaTextConfig& config() const;
    int outputSize() const override;
    size_t weightBytes() const override;
    Result<std::vector<float>> embed(std::span<const int32_t> tokens, const InjectedEmbeddings* injected) override;
    // One unit vector per input, in order. Inputs are checked first: an empty one, an unknown
    // token or one longer than the model's positions fails the whole call.
    Result<std::vector<std::vector<float>>> embedBatch(std::span<const EncoderInput> inputs) override;
    // <bos>/<eos>, the picture markers and the position limit, from the config.
    const EncoderFraming* framing() const override;

    // Names of every tensor the model reads (for the layout checks).
    const std::vector<std::string>& tensorNames() const;

private:
    GemmaEncoder();
    struct Weights;
    std::unique_ptr<Weights> w_;
};

// For the architecture table: the encoder, and with `withVision` its vision tower.
Result<EncoderParts> loadGemmaEncoderParts(const ModelFolder& folder, bool withVision);

}  // namespace qx::runtime
