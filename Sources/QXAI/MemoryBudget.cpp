/*
 * Applies the memory limits and runs the allocator's cache release through one process-wide
 * settings object.
 */
#include "QXAI/MemoryBudget.h"

namespace qx {

RuntimeLimits& RuntimeLimits::shared() {
    static RuntimeLimits limits;
    return limits;
}

std::function<void()> RuntimeLimits::setTrimCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    // After the swap the parameter holds the old callback, which is what the caller gets back.
    std::swap(trimCallback_, callback);
    return callback;
}

void RuntimeLimits::trim() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        callback = trimCallback_;
    }
    if (callback) callback();
}

namespace MemoryBudget {

void apply() {
    auto& limits = RuntimeLimits::shared();
    limits.setCacheLimitBytes(cacheLimit);
    limits.setMemoryLimitBytes(memoryLimit);
}

void trim() {
    RuntimeLimits::shared().trim();
}

int64_t usedMegabytes() {
    const auto& limits = RuntimeLimits::shared();
    // For example, 1.5 MiB active plus 1 MiB cached gives 2.
    return (limits.activeBytes() + limits.cacheBytes()) / 1048576;
}

}  // namespace MemoryBudget
}  // namespace qx
