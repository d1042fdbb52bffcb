// The runtime's memory limits and counters, in one place: the buffer cache cap and the total
// memory cap that the model loads set, and the byte counters that the buffers keep.
#pragma once

#include <cstdint>
#include <functional>

namespace qx::runtime::limits {

int64_t cacheLimitBytes();
int64_t memoryLimitBytes();
int64_t activeBytes();
int64_t cachedBytes();
void addActiveBytes(int64_t delta);
void addCachedBytes(int64_t delta);
// How to empty the runtime's buffer cache when asked to trim.
void setTrimCallback(std::function<void()> callback);

}  // namespace qx::runtime::limits
