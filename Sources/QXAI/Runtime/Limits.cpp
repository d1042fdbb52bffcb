#include "QXAI/Runtime/Limits.h"

#include <atomic>
#include <mutex>

namespace qx::runtime::limits {

namespace {
struct State {
    std::atomic<int64_t> cacheLimit{268435456};
    std::atomic<int64_t> memoryLimit{8589934592};
    std::atomic<int64_t> active{0};
    std::atomic<int64_t> cached{0};
    std::mutex mutex;
    std::function<void()> trim;
};
State& state() {
    static State s;
    return s;
}
}  // namespace

int64_t cacheLimitBytes() { return state().cacheLimit.load(); }
int64_t memoryLimitBytes() { return state().memoryLimit.load(); }
int64_t activeBytes() { return state().active.load(); }
int64_t cachedBytes() { return state().cached.load(); }
void addActiveBytes(int64_t delta) { state().active.fetch_add(delta); }
void addCachedBytes(int64_t delta) { state().cached.fetch_add(delta); }
void setTrimCallback(std::function<void()> callback) {
    std::lock_guard lock(state().mutex);
    state().trim = std::move(callback);
}

}  // namespace qx::runtime::limits
