// The KV cache of one attention layer: rows of [kvHeads][headDim] for each position, in f32.
// Grows as tokens arrive; growth past the runtime's memory limit fails the forward.
#pragma once

#include "QXAI/Runtime/Models/Model.h"

#include <cstdint>
#include <vector>

namespace qx::runtime {

class KVCache : public LayerState {
public:
    KVCache(int kvHeads, int headDim) : rowWidth_(size_t(kvHeads) * size_t(headDim)) {}
    ~KVCache() override;
    size_t bytes() const override { return (keys_.capacity() + values_.capacity()) * sizeof(float); }
    Status reserve(int positions);
    float* keys(int position) { return keys_.data() + size_t(position) * rowWidth_; }
    float* values(int position) { return values_.data() + size_t(position) * rowWidth_; }
    const float* keys(int position) const { return keys_.data() + size_t(position) * rowWidth_; }
    const float* values(int position) const { return values_.data() + size_t(position) * rowWidth_; }
    // Copies `rows` consecutive key and value rows in from `position` (reserved beforehand).
    void append(int position, int rows, const float* keys, const float* values);

private:
    size_t rowWidth_;
    std::vector<float> keys_, values_;
    int64_t counted_ = 0;
};

}  // namespace qx::runtime
