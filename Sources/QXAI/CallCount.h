// CallCount: counts one running call in an owner's counter, under the owner's mutex, for as long
// as it lives, so every way out of the call (errors and exceptions included) takes it back.
//
//   CallCount<int> running(mutex_, inFlight_);
#pragma once

#include <mutex>

namespace qx {

template <typename Count>
class CallCount {
public:
    CallCount(std::mutex& mutex, Count& counter) : mutex_(mutex), counter_(counter) {
        std::lock_guard lock(mutex_);
        ++counter_;
    }
    ~CallCount() {
        std::lock_guard lock(mutex_);
        --counter_;
    }
    CallCount(const CallCount&) = delete;
    CallCount& operator=(const CallCount&) = delete;

private:
    std::mutex& mutex_;
    Count& counter_;
};

}  // namespace qx
