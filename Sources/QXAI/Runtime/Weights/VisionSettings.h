// The Qwen vision tower's settings: "vision_config" of config.json and the image processor's
// preprocessor_config.json, read through the checked reader with ranges that keep buffers and
// loops bounded (VisionTower.h lists the keys).
//
//   auto settings = readVisionSettings(folder);
#pragma once

#include "QXAI/Runtime/Weights/ModelFolder.h"

#include <array>
#include <cstdint>

namespace qx::runtime {

struct VisionSettings {
    int depth = 0, hidden = 0, intermediate = 0, heads = 0, channels = 3, patch = 0, temporal = 1, merge = 1;
    int positions = 0, outHidden = 0;
    bool tanhGelu = true;
    std::array<float, 3> mean{0.5f, 0.5f, 0.5f}, stdev{0.5f, 0.5f, 0.5f};
    float rescale = 1.0f / 255.0f;
    int64_t minPixels = 56 * 56, maxPixels = 28 * 28 * 1280;
};

Result<VisionSettings> readVisionSettings(const ModelFolder& folder);

}  // namespace qx::runtime
