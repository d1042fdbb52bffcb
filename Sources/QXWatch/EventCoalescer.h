// Gathers raw file-system notifications the way the watcher delivers them: the first change
// after a quiet period goes out at once, later ones are gathered until the latency has passed,
// and each path appears once per delivery, in first-seen order. Pure logic with explicit
// times, so the timing is tested without sleeping. Not thread-safe: the watcher thread owns it.
//
//   coalescer.add(path, now);
//   if (coalescer.isDue(now)) deliver(coalescer.take(now));
//   poll(fd, coalescer.waitFor(now));
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qx {

class EventCoalescer {
public:
    using Clock = std::chrono::steady_clock;

    explicit EventCoalescer(Clock::duration latency) : latency_(latency) {}

    void add(const std::string& path, Clock::time_point now);
    // Lost notifications: the next delivery must re-list the folders.
    void markLost(Clock::time_point now);

    bool isDue(Clock::time_point now) const;
    // The gathered paths (and whether notifications were lost); starts the next window.
    struct Batch {
        std::vector<std::string> paths;
        bool lost = false;
    };
    Batch take(Clock::time_point now);

    // How long the watcher may sleep before the next delivery is due; none while quiet.
    std::optional<Clock::duration> waitFor(Clock::time_point now) const;

private:
    void noteArrival(Clock::time_point now);

    Clock::duration latency_;
    std::vector<std::string> order_;
    std::unordered_set<std::string> seen_;
    bool lost_ = false;
    // End of the current gathering window; none while quiet.
    std::optional<Clock::time_point> windowEnd_;
    bool deliverNow_ = false;
};

}  // namespace qx
