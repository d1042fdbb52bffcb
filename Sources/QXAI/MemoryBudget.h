// Process-wide memory settings of the model runtime.
//
// RuntimeLimits is the one settings object the runtime's buffer allocator reads: the cap on
// its cache of freed buffers and the cap on its total memory, plus the byte counters it keeps
// up to date. MemoryBudget sets the limits before every model load and asks the allocator to
// hand its cached buffers back.
//
//   qx::MemoryBudget::apply();                        // before a model load
//   qx::MemoryBudget::trim();                         // after dropping a model
//   // allocator side:
//   auto& limits = qx::RuntimeLimits::shared();
//   limits.setTrimCallback([this] { releaseCachedBuffers(); });
//   if (limits.cacheBytes() + size > limits.cacheLimitBytes()) ...
//
// Every call is thread-safe: limits and counters are atomics; the trim callback is guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qx {

class RuntimeLimits {
public:
    static RuntimeLimits& shared();

    int64_t cacheLimitBytes() const { return cacheLimit_.load(std::memory_order_relaxed); }
    int64_t memoryLimitBytes() const { return memoryLimit_.load(std::memory_order_relaxed); }
    void setCacheLimitBytes(int64_t bytes) { cacheLimit_.store(bytes, std::memory_order_relaxed); }
    void setMemoryLimitBytes(int64_t bytes) { memoryLimit_.store(bytes, std::memory_order_relaxed); }

    // Kept by the allocator: bytes in live buffers and bytes held in its cache.
    int64_t activeBytes() const { return active_.load(std::memory_order_relaxed); }
    int64_t cacheBytes() const { return cached_.load(std::memory_order_relaxed); }
    void addActiveBytes(int64_t delta) { active_.fetch_add(delta, std::memory_order_relaxed); }
    void addCacheBytes(int64_t delta) { cached_.fetch_add(delta, std::memory_order_relaxed); }

    // The allocator registers how to empty its cache; an empty function unregisters.
    // Returns the callback it replaces.
    std::function<void()> setTrimCallback(std::function<void()> callback);
    // Runs the registered callback, if any (outside the lock, so it may call back in here).
    void trim();

private:
    RuntimeLimits() = default;
    // Unlimited until MemoryBudget::apply() runs.
    std::atomic<int64_t> cacheLimit_{INT64_MAX};
    std::atomic<int64_t> memoryLimit_{INT64_MAX};
    std::atomic<int64_t> active_{0};
    std::atomic<int64_t> cached_{0};
    std::mutex mutex_;
    std::function<void()> trimCallback_;
};

namespace MemoryBudget {

inline constexpr int64_t cacheLimit = 268435456;    // 256 MiB of cached buffers
inline constexpr int64_t memoryLimit = 8589934592;  // 8 GiB in all

// Sets the cache limit, then the memory limit. Idempotent.
void apply();
// Hands the runtime's cached buffers back to the system.
void trim();
// (active + cached bytes) / 1 MiB, rounded toward zero.
int64_t usedMegabytes();

}  // namespace MemoryBudget
}  // namespace qx
