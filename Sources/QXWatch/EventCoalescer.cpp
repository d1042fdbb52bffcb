#include "QXWatch/EventCoalescer.h"

namespace qx {

void EventCoalescer::noteArrival(Clock::time_point now) {
    // The first change after a quiet period goes out at once; an expired window is due anyway.
    (void)now;
    if (!windowEnd_) deliverNow_ = true;
}

void EventCoalescer::add(const std::string& path, Clock::time_point now) {
    noteArrival(now);
    if (seen_.insert(path).second) order_.push_back(path);
}

void EventCoalescer::markLost(Clock::time_point now) {
    noteArrival(now);
    lost_ = true;
}

bool EventCoalescer::isDue(Clock::time_point now) const {
    if (deliverNow_ && (!order_.empty() || lost_)) return true;
    // An expired window is due even when empty: taking it makes the watcher quiet again.
    return windowEnd_ && now >= *windowEnd_;
}

EventCoalescer::Batch EventCoalescer::take(Clock::time_point now) {
    Batch batch{std::move(order_), lost_};
    order_.clear();
    seen_.clear();
    lost_ = false;
    deliverNow_ = false;
    // A delivery opens a window; a window that closes empty makes the watcher quiet again.
    if (batch.paths.empty() && !batch.lost)
        windowEnd_.reset();
    else
        windowEnd_ = now + latency_;
    return batch;
}

std::optional<EventCoalescer::Clock::duration> EventCoalescer::waitFor(Clock::time_point now) const {
    if (isDue(now)) return Clock::duration::zero();
    if (!windowEnd_) return std::nullopt;
    return *windowEnd_ - now;
}

}  // namespace qx
