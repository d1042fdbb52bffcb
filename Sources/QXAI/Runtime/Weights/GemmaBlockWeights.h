// What the Gemma text encoder and vision tower share when loading: a ledger of the tensors read
// (names for the layout checks, bytes for the totals) and the six norms of one block.
//
//   TensorLedger ledger;
//   BlockNorms norms;
//   loadBlockNorms(ledger, folder, "…layers.3.", hidden, headDim, norms);
//
// Plain functions and values; one ledger per load.
#pragma once

#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"

#include <string>
#include <vector>

namespace qx::runtime {

struct TensorLedger {
    size_t bytes = 0;
    std::vector<std::string> names;
    // The parts of the matrix under `base` that exist (.weight, .scales, .biases, .bias).
    void recordLinear(const TensorStore& store, const std::string& base, const Linear& layer);
    // A float vector of `size` entries, recorded.
    Status vector(const ModelFolder& folder, const std::string& name, int size, std::vector<float>& into);
};

// Around attention and the MLP (width entries each), and per head on queries and keys.
struct BlockNorms {
    std::vector<float> input, postAttention, preFeedforward, postFeedforward, q, k;
};
Status loadBlockNorms(TensorLedger& ledger, const ModelFolder& folder, const std::string& layer, int width, int headDim,
                      BlockNorms& into);

}  // namespace qx::runtime
