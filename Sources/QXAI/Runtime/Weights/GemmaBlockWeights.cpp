/*
 * Loads a block's norm vectors and keeps a record of the tensor names read. Matrices are loaded
 * elsewhere and only entered in the ledger, while vectors are loaded and entered in one step.
 */
#include "QXAI/Runtime/Weights/GemmaBlockWeights.h"

#include "QXAI/Runtime/Weights/BlockWeights.h"

namespace qx::runtime {

void TensorLedger::recordLinear(const TensorStore& store, const std::string& base, const Linear& layer) {
    // Asks the store which parts exist, so a plain matrix adds just its .weight, and a quantized
    // one also its .scales and .biases when present.
    for (const char* part : {".weight", ".scales", ".biases", ".bias"})
        if (store.contains(base + part)) names.push_back(base + part);
    bytes += layer.weightBytes();
}

Status TensorLedger::vector(const ModelFolder& folder, const std::string& name, int size, std::vector<float>& into) {
    if (auto s = take(loadVector(folder.tensors(), name, size), into); !s) return s.error();
    // Reached only after a successful load, so the ledger never names a vector that failed.
    names.push_back(name);
    return {};
}

Status loadBlockNorms(TensorLedger& ledger, const ModelFolder& folder, const std::string& layer, int width, int headDim,
                      BlockNorms& into) {
    // The q and k norms have headDim entries, not width, so one vector serves all heads. On an
    // error the earlier vectors stay loaded and recorded.
    const struct {
        std::vector<float>& into;
        const char* name;
        int size;
    } vectors[] = {
        {into.input, "input_layernorm.weight", width},
        {into.postAttention, "post_attention_layernorm.weight", width},
        {into.preFeedforward, "pre_feedforward_layernorm.weight", width},
        {into.postFeedforward, "post_feedforward_layernorm.weight", width},
        {into.q, "self_attn.q_norm.weight", headDim},
        {into.k, "self_attn.k_norm.weight", headDim},
    };
    for (const auto& v : vectors)
        if (auto s = ledger.vector(folder, layer + v.name, v.size, v.into); !s) return s.error();
    return {};
}

}  // namespace qx::runtime
