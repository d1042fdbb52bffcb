// The vision tower of the multimodal Gemma embedding model: an image becomes soft tokens in the
// text encoder's hidden space, handed to GemmaEncoder as InjectedEmbeddings.
//
//   auto tower = GemmaVisionTower::load(folder, textConfig);  // bf16 weights, mapped
//   auto features = (*tower)->encode(image);                    // rows: tokens × text hidden
//
// The image is resized (aspect ratio kept, bicubic) to the largest size whose sides are
// multiples of patch · pooling and whose patch count fits soft tokens · pooling²; pixels go to
// [−1, 1]; each patch (rows, then columns, then RGB) is projected and given the learned
// embeddings of its column and its row. Blocks: RMSNorm → attention over the whole image
// (per-head q/k norms, unweighted v norm, 2-D rotary: the first half of a head turns with the
// column, the second with the row; scale 1) → RMSNorm → residual, RMSNorm → gated GELU MLP →
// RMSNorm → residual. Then each pooling × pooling block of patches is averaged and scaled by
// sqrt(hidden), and an unweighted RMSNorm plus a linear map take it to the text width.
//
// Immutable after load; encode() uses the shared pool and scratch buffers: one call at a time.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Weights/GemmaConfig.h"

#include <memory>
#include <string>
#include <vector>

namespace qx::runtime {

struct ImageSide {
    int width = 0, height = 0;
};
// The size an image of width × height is resized to before the tower.
ImageSide gemmaImageSize(int width, int height, const GemmaVisionConfig& config);

class GemmaVisionTower final : public VisionEncoder {
public:
    static Result<std::unique_ptr<GemmaVisionTower>> load(const ModelFolder& folder, const GemmaTextConfig& text);
    ~GemmaVisionTower() override;

    const GemmaVisionConfig& config() const;
    size_t weightBytes() const;
    Result<ImageFeatures> encode(const RgbImage& image) override;
    const std::vector<std::string>& tensorNames() const;

private:
    GemmaVisionTower();
    struct Weights;
    std::unique_ptr<Weights> w_;
};

}  // namespace qx::runtime
