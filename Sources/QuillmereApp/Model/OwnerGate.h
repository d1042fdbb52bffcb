// How work done on other threads reaches one of the model's objects, which live on the thread of
// the Qt event loop: through a gate that the object closes when it goes.
//
//   auto gate = std::make_shared<OwnerGate<SearchService>>(this);   // closed in the destructor
//   runInBackground([gate] { auto answer = slowWork(); gate->deliver([answer](SearchService& s) { s.use(answer); }); });
#pragma once

#include <QMetaObject>
#include <QThreadPool>

#include <functional>
#include <mutex>

namespace qxapp {

// Lets callbacks on other threads reach `Owner` only while it exists: close() clears the owner
// under the lock, and work posted before that is discarded by Qt along with the owner's pending
// events. Thread-safe.
template <class Owner>
class OwnerGate {
public:
    explicit OwnerGate(Owner* owner) : owner_(owner) {}

    // Runs `work` on the owner's thread later, unless the owner is gone by then.
    void deliver(std::function<void(Owner&)> work) {
        std::lock_guard guard(lock_);
        if (!owner_) return;
        Owner* target = owner_;
        QMetaObject::invokeMethod(target, [target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
    }
    void close() {
        std::lock_guard guard(lock_);
        owner_ = nullptr;
    }

private:
    std::mutex lock_;
    Owner* owner_;
};

// Runs `work` on a worker thread of the process's pool.
inline void runInBackground(std::function<void()> work) {
    QThreadPool::globalInstance()->start(std::move(work));
}

}  // namespace qxapp
