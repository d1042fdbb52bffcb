// The vision tower of Qwen3.5-style vision-language models: an image becomes rows in the
// text model's hidden space, one per 2×2 window of patches.
//
//   preprocess: sides rounded to multiples of patch·merge within [min_pixels, max_pixels]
//               (bicubic redraw when they change), x/255 normalised by image_mean/image_std,
//               the still image taken as temporal_patch_size equal frames, patches listed
//               window by window (each merge×merge window row by row);
//   patch embedding (a linear map of each flattened patch, bias), plus the learned position
//               table bilinearly resampled to the patch grid;
//   blocks:     LayerNorm → attention over the whole image (qkv with bias, 2-D rotary
//               positions: row then column angles on the first half of each head) → residual;
//               LayerNorm → fc1 → GELU → fc2 → residual;
//   merger:     LayerNorm per patch, the merge×merge patches of a window side by side,
//               fc1 → exact GELU → fc2 into the text width.
// Weights stay in the files' bf16; matrix products use the CPU's bf16 dot products when it
// has them (f32 otherwise).
//
// Config: "vision_config" {depth, hidden_size, intermediate_size, num_heads, hidden_act,
// in_channels, patch_size, temporal_patch_size, spatial_merge_size, num_position_embeddings,
// out_hidden_size}; preprocessor_config.json {image_mean, image_std, rescale_factor,
// min_pixels/max_pixels or size {min_pixels, max_pixels}}.
//
//   auto tower = loadVisionTower(folder);            // through loadVisionEncoder()
//   auto features = (*tower)->encode(image);         // ImageFeatures: tokens × out_hidden_size
//
// encode() uses the shared thread pool: one call at a time per tower.
#pragma once

#include "QXAI/Runtime/Models/Model.h"

#include <set>
#include <utility>

namespace qx::runtime {

Result<std::unique_ptr<VisionEncoder>> loadVisionTower(const ModelFolder& folder);
// The tensor names the tower reads, for checking a checkpoint's layout.
Result<std::set<std::string>> visionTowerTensors(const ModelFolder& folder);

// The (height, width) an image is redrawn to: each side rounded to a multiple of `factor`,
// then both scaled together so the area lies within [minPixels, maxPixels].
std::pair<int, int> smartResize(int height, int width, int factor, int64_t minPixels, int64_t maxPixels);

}  // namespace qx::runtime
