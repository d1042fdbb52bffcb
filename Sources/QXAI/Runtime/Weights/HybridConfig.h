// The hybrid decoder's settings read from the text config and checked: the block shape, which
// layers are linear attention, the linear attention's shape, the output gate, rotary settings
// and whether the output head is tied to the embedding table (HybridDecoder.h lists the keys).
//
//   auto config = readHybridConfig(folder);   // an Error names a key out of range
#pragma once

#include "QXAI/Runtime/GatedDeltaNet.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"

#include <array>
#include <vector>

namespace qx::runtime {

struct HybridConfig {
    BlockShape block;
    std::vector<bool> linearLayer;  // per layer: linear attention (else full attention)
    GatedDeltaShape delta;
    bool outputGate = true;
    int rotaryDims = 0;
    double ropeTheta = 10000.0;
    std::array<int, 3> sections{0, 0, 0};
    bool interleaved = false;
    bool tied = true;
};

Result<HybridConfig> readHybridConfig(const ModelFolder& folder);

}  // namespace qx::runtime
