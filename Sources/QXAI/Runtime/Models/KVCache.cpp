/*
 * Grows a layer's key and value arrays together and reports each growth to the shared byte count,
 * which the destructor gives back through counted_.
 */
#include "QXAI/Runtime/Models/KVCache.h"

#include "QXAI/Runtime/Limits.h"

#include <algorithm>
#include <cstring>

namespace qx::runtime {

KVCache::~KVCache() {
    limits::addActiveBytes(-counted_);
}

Status KVCache::reserve(int positions) {
    const size_t needed = size_t(positions) * rowWidth_;
    if (needed <= keys_.size()) return {};
    // Grow by half again so a long decode does not copy the cache at every step.
    const size_t grown = std::max(needed, keys_.size() + keys_.size() / 2 + rowWidth_ * 64);
    // Counts both arrays. With rowWidth_ 512 the first reserve(1) takes 512 * 64 = 32768 floats
    // each, so extra is 262144 bytes; exceeding the limit returns before either array changes.
    const int64_t extra = int64_t((grown - keys_.size()) * 2 * sizeof(float));
    if (limits::activeBytes() + extra > limits::memoryLimitBytes()) return Error("Memoria del modello esaurita");
    keys_.resize(grown);
    values_.resize(grown);
    limits::addActiveBytes(extra);
    counted_ += extra;
    return {};
}

void KVCache::append(int position, int rows, const float* keys, const float* values) {
    const size_t bytes = sizeof(float) * size_t(rows) * rowWidth_;
    std::memcpy(this->keys(position), keys, bytes);
    std::memcpy(this->values(position), values, bytes);
}

}  // namespace qx::runtime
