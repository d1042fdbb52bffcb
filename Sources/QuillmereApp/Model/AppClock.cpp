/*
 * Runs delayed work against a clock that counts sleep, by splitting each wait into short timer
 * steps and comparing the time with a fixed deadline after each. The caller's handle owns the
 * wait, the context owns the timer, and losing either ends it.
 */
#include "QuillmereApp/Model/AppClock.h"

#include <QPointer>
#include <QTimer>

#include <ctime>

namespace qxapp {

namespace {

// Longest single timer step: bounds how late a wait ends after the computer wakes.
constexpr AppClock::Duration maxStep = std::chrono::seconds(30);

class TimerWork final : public ScheduledWork, public std::enable_shared_from_this<TimerWork> {
public:
    TimerWork(const SystemAppClock& clock, AppClock::Duration deadline, QObject* context, std::function<void()> work)
        : clock_(clock), deadline_(deadline), work_(std::move(work)) {
        timer_ = new QTimer(context);
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
    }
    ~TimerWork() override { cancel(); }

    // Kept apart from the constructor because weak_from_this() is empty until make_shared has
    // finished. The weak pointer keeps the timer from prolonging the wait's life.
    void arm() {
        std::weak_ptr<TimerWork> weak = weak_from_this();
        QObject::connect(timer_, &QTimer::timeout, timer_, [weak] {
            if (auto self = weak.lock()) self->step();
        });
        rearm();
    }
    void cancel() override {
        work_ = nullptr;
        // Deleted later, because step() cancels from inside this timer's own timeout signal.
        if (timer_) timer_->deleteLater();
        timer_ = nullptr;
    }
    bool isPending() const override { return timer_ && work_; }

private:
    void rearm() {
        auto left = deadline_ - clock_.now();
        if (left < AppClock::Duration::zero()) left = AppClock::Duration::zero();
        // A 70 s wait runs as steps of 30, 30 and 10 s.
        timer_->start(std::min(left, maxStep));
    }
    void step() {
        if (!timer_ || !work_) return;
        if (clock_.now() < deadline_) {
            rearm();
            return;
        }
        // Moved out first, as cancel() clears work_; the wait is no longer pending when the work
        // runs.
        auto work = std::move(work_);
        cancel();
        // Keep this object alive while the work runs: it may drop the last owner.
        auto keep = shared_from_this();
        work();
    }

    const SystemAppClock& clock_;
    AppClock::Duration deadline_;
    std::function<void()> work_;
    QPointer<QTimer> timer_;
};

}  // namespace

AppClock::Duration SystemAppClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::duration_cast<Duration>(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

std::shared_ptr<ScheduledWork> SystemAppClock::schedule(Duration delay, QObject* context, std::function<void()> work) {
    auto item = std::make_shared<TimerWork>(*this, now() + delay, context, std::move(work));
    item->arm();
    return item;
}

}  // namespace qxapp
