/*
 * Forwards the runtime's memory limits, byte counters and trim callback to the one shared
 * RuntimeLimits object, so this layer keeps no state of its own and its callers need not include
 * MemoryBudget.h.
 */
#include "QXAI/Runtime/Limits.h"

#include "QXAI/MemoryBudget.h"

namespace qx::runtime::limits {

// The process-wide settings that MemoryBudget applies before every model load.
int64_t cacheLimitBytes() {
    return RuntimeLimits::shared().cacheLimitBytes();
}
int64_t memoryLimitBytes() {
    return RuntimeLimits::shared().memoryLimitBytes();
}
int64_t activeBytes() {
    return RuntimeLimits::shared().activeBytes();
}
int64_t cachedBytes() {
    return RuntimeLimits::shared().cacheBytes();
}
void addActiveBytes(int64_t delta) {
    RuntimeLimits::shared().addActiveBytes(delta);
}
void addCachedBytes(int64_t delta) {
    RuntimeLimits::shared().addCacheBytes(delta);
}
// Taken by value, then moved on to the shared object.
void setTrimCallback(std::function<void()> callback) {
    RuntimeLimits::shared().setTrimCallback(std::move(callback));
}

}  // namespace qx::runtime::limits
