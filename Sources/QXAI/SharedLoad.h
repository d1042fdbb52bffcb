// SharedLoad: a model kept by its owner, and the load that brings it shared by every concurrent
// caller through one std::shared_future. It has no lock of its own: the owner's mutex guards it.
//
//   std::unique_lock lock(mutex_);
//   if (slot_.model) return slot_.model;
//   return slot_.joinOrStart(lock, [&] { return runtime_->loadX(dir); }, SharedLoad<X>::Waiter::stores);
//
// The load runs on the thread of the caller that starts it (that caller waits for it anyway);
// callers arriving meanwhile wait on the same future. Only the starter clears the load under
// way, so after a failure the next caller starts a new one.
#pragma once

#include "QXCore/Error.h"

#include <future>
#include <memory>
#include <mutex>

namespace qx {

template <typename Model>
class SharedLoad {
public:
    using LoadResult = Result<std::shared_ptr<Model>>;
    // Whether a caller that waited on someone else's load stores the model it got too.
    enum class Waiter { stores, onlyWaits };

    std::shared_ptr<Model> model;  // the loaded model, or nothing

    bool isLoading() const { return loading_.valid(); }

    // With `lock` held on the owner's mutex: waits on the load under way, or starts one with
    // `load()`. The lock is released while loading or waiting, and held again on return.
    template <typename Load>
    LoadResult joinOrStart(std::unique_lock<std::mutex>& lock, Load&& load, Waiter waiter) {
        if (loading_.valid()) {
            auto shared = loading_;
            lock.unlock();
            LoadResult result = shared.get();
            lock.lock();
            if (waiter == Waiter::stores && result) model = *result;
            return result;
        }
        std::promise<LoadResult> promise;
        loading_ = promise.get_future().share();
        lock.unlock();
        LoadResult result = load();
        promise.set_value(result);
        lock.lock();
        loading_ = {};
        if (result) model = *result;
        return result;
    }

private:
    std::shared_future<LoadResult> loading_;
};

}  // namespace qx
