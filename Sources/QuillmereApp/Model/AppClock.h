// The app model's clock: every wait of the model (the 4 s automatic-move toast, the 30 min
// rescan) goes through one of these, so tests replace it with a clock they advance by hand.
//
//   auto wait = clock.schedule(std::chrono::seconds(4), this, [this] { showToast(); });
//   wait->cancel();   // the work never runs
//
// The returned handle owns the wait: dropping it cancels the work.
//
// Waits are measured on a clock that keeps running while the computer sleeps, so a wait
// that fell due during sleep ends soon after waking. Work runs on the thread of `context`
// (the Qt event loop of the model) and never after `context` is destroyed.
// schedule() and cancel() are called on the context's thread only.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace qxapp {

class ScheduledWork {
public:
    virtual ~ScheduledWork() = default;
    virtual void cancel() = 0;
    virtual bool isPending() const = 0;
};

class AppClock {
public:
    using Duration = std::chrono::milliseconds;
    virtual ~AppClock() = default;
    // Time since an arbitrary origin, sleep included.
    virtual Duration now() const = 0;
    virtual std::shared_ptr<ScheduledWork> schedule(Duration delay, QObject* context, std::function<void()> work) = 0;
};

// The real clock: CLOCK_BOOTTIME, with Qt timers re-armed in short steps because Qt's own
// timers stop counting while the computer sleeps.
class SystemAppClock final : public AppClock {
public:
    Duration now() const override;
    std::shared_ptr<ScheduledWork> schedule(Duration delay, QObject* context, std::function<void()> work) override;
};

}  // namespace qxapp
