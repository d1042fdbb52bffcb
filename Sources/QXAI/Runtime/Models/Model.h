// The runtime's model interfaces. An architecture (chosen from config.json's "model_type")
// builds one of these from a ModelFolder; the describer and embedder talk only to them.
//
//   auto lm = loadLanguageModel(folder);                 // Result<unique_ptr<LanguageModel>>
//   auto seq = (*lm)->newSequence();
//   (*lm)->forward(*seq, promptIds, {}, nullptr, logits); // prefill in steps of 512 tokens
//   (*lm)->forward(*seq, {next}, {}, nullptr, logits);    // one decoding step
//
// A model is immutable after loading, but forward() uses shared scratch buffers and the
// thread pool: run one forward at a time per model (the callers hold exclusive access).
#pragma once

#include "QXAI/Runtime/Weights/ModelFolder.h"
#include "QXCore/Error.h"
#include "QXCore/RgbImage.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qx::runtime {

// What one layer keeps between steps of a sequence: a KV cache for attention layers, the
// recurrent and convolution state for linear-attention layers.
class LayerState {
public:
    virtual ~LayerState() = default;
    virtual size_t bytes() const = 0;
};

struct Sequence {
    std::vector<std::unique_ptr<LayerState>> layers;
    int length = 0;        // tokens consumed so far
    int nextPosition = 0;  // rotary position of the next token (M-RoPE may run ahead of length)
};

// Rotary position of one token in up to three components (time, height, width). Text tokens
// carry the same value in all three; image tokens of a vision-language prompt spread over
// height and width. Plain RoPE reads `t` only.
struct PositionId {
    int32_t t = 0, h = 0, w = 0;
};

// Rows that replace the token embeddings of placeholder tokens (image features from a vision
// tower): tokens [firstToken, firstToken + count) of the forwarded span take rows[i·hidden…].
struct InjectedEmbeddings {
    int firstToken = 0;
    int count = 0;
    const float* rows = nullptr;
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    virtual int vocabularySize() const = 0;
    virtual int hiddenSize() const = 0;
    virtual size_t weightBytes() const = 0;  // bytes a decoding step reads
    virtual std::unique_ptr<Sequence> newSequence() const = 0;
    // Appends `tokens` to the sequence and writes the last token's logits (vocabularySize()
    // floats). Empty `positions` means consecutive positions from seq.nextPosition.
    virtual Status forward(Sequence& seq, std::span<const int32_t> tokens, std::span<const PositionId> positions,
                           const InjectedEmbeddings* injected, float* lastLogits) = 0;
};

// One input of an encoder batch.
struct EncoderInput {
    std::span<const int32_t> tokens;
    const InjectedEmbeddings* injected = nullptr;  // rows that replace these tokens' embeddings
};

// The markers an encoder places around its inputs itself, and the longest input it takes.
// Encoders that leave the framing to their tokenizer have none.
struct EncoderFraming {
    int32_t bos = -1, eos = -1, imageToken = -1, imageStart = -1, imageEnd = -1;
    int maxTokens = 0;
};

// A bidirectional encoder that pools a whole input into one vector.
class EncoderModel {
public:
    virtual ~EncoderModel() = default;
    virtual int outputSize() const = 0;
    virtual size_t weightBytes() const = 0;
    // Mean over all tokens of the final hidden states, projected when the model has a
    // projection, L2-normalised.
    virtual Result<std::vector<float>> embed(std::span<const int32_t> tokens, const InjectedEmbeddings* injected) = 0;
    // One vector per input, in order; the first failure fails the call. Encoders that can run
    // inputs together override this; by default, one by one.
    virtual Result<std::vector<std::vector<float>>> embedBatch(std::span<const EncoderInput> inputs) {
        std::vector<std::vector<float>> out;
        for (const EncoderInput& in : inputs) {
            auto v = embed(in.tokens, in.injected);
            if (!v) return v.error();
            out.push_back(std::move(*v));
        }
        return out;
    }
    virtual const EncoderFraming* framing() const { return nullptr; }
};

// A vision tower: an image becomes rows in the text model's hidden space, handed to forward()
// or embed() as InjectedEmbeddings at the image placeholder tokens; the merged grid lets an
// M-RoPE decoder give those tokens their height and width positions.
struct ImageFeatures {
    int tokens = 0;
    int gridHeight = 0;
    int gridWidth = 0;
    std::vector<float> rows;  // tokens × hidden
};

class VisionEncoder {
public:
    virtual ~VisionEncoder() = default;
    virtual Result<ImageFeatures> encode(const RgbImage& image) = 0;
};

// Chooses the architecture by config.json's "model_type"; an unknown type is an Error naming it.
Result<std::unique_ptr<LanguageModel>> loadLanguageModel(const ModelFolder& folder);
Result<std::unique_ptr<EncoderModel>> loadEncoderModel(const ModelFolder& folder);
// An embedding model's parts: its encoder and, when asked for and the architecture has one, the
// vision tower whose rows the encoder takes at its image tokens.
struct EncoderParts {
    std::unique_ptr<EncoderModel> text;
    std::unique_ptr<VisionEncoder> vision;  // nullptr: text only
};
Result<EncoderParts> loadEncoderParts(const ModelFolder& folder, bool withVision);
// The vision tower beside a language model, by the same "model_type"; nullptr (no error) when
// the architecture has none.
Result<std::unique_ptr<VisionEncoder>> loadVisionEncoder(const ModelFolder& folder);
// The model types each loader knows (for messages and tests).
std::vector<std::string> languageModelTypes();
std::vector<std::string> encoderModelTypes();

}  // namespace qx::runtime
