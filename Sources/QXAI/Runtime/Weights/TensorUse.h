// Loads a model's tensors and remembers every name it read, so a loader can be checked to
// use each tensor of a checkpoint exactly as shipped (none missing, none left over).
//
//   TensorUse use(folder.tensors(), folder.quantization());
//   auto q = use.linear(prefix + "self_attn.q_proj", hidden, heads * headDim);  // shape-checked
//   auto w = use.vector(prefix + "norm.weight", hidden);
//   use.names();                                                        // what was read
//   tensorsReadBy(folder, load);     // the names a loader `load(folder, use)` reads from a folder
//
// Not thread-safe: one loader uses it at a time.
#pragma once

#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"
#include "QXAI/Runtime/Weights/SafeTensors.h"

#include <set>
#include <string>
#include <vector>

namespace qx::runtime {

class TensorUse {
public:
    TensorUse(const TensorStore& store, const QuantizationConfig& quantization)
        : store_(store), quantization_(quantization) {}

    // A linear layer (quantised exactly when "<prefix>.scales" exists) of the given sizes;
    // in or out < 0 leaves that side unchecked.
    Result<Linear> linear(const std::string& prefix, int in, int out) {
        auto layer = Linear::load(store_, prefix, quantization_);
        if (!layer) return layer.error();
        if ((in >= 0 && layer->inFeatures() != in) || (out >= 0 && layer->outFeatures() != out))
            return Error("Pesi del modello non validi: " + prefix);
        for (const char* suffix : {".weight", ".scales", ".biases", ".bias"})
            if (store_.contains(prefix + suffix)) names_.insert(prefix + suffix);
        return layer;
    }

    Result<std::vector<float>> vector(const std::string& name, int64_t size) {
        auto v = loadVector(store_, name, size);
        if (v) names_.insert(name);
        return v;
    }

    // A float tensor of any shape, marked as read; nullptr when absent or not float.
    const TensorView* tensor(const std::string& name) {
        const TensorView* t = store_.find(name);
        if (!t || !isFloat(t->dtype)) return nullptr;
        names_.insert(name);
        return t;
    }

    const TensorStore& store() const { return store_; }
    const std::set<std::string>& names() const { return names_; }

private:
    const TensorStore& store_;
    const QuantizationConfig& quantization_;
    std::set<std::string> names_;
};

// The names of the tensors that `load(folder, use)` reads, for checking a checkpoint's layout;
// the loader's error when it fails.
template <typename Load>
Result<std::set<std::string>> tensorsReadBy(const ModelFolder& folder, Load load) {
    TensorUse use(folder.tensors(), folder.quantization());
    if (auto loaded = load(folder, use); !loaded) return loaded.error();
    return use.names();
}

}  // namespace qx::runtime
