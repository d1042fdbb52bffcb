// A model clock that tests move by hand: advance() runs, in time order, every scheduled
// work that falls due, on the calling thread.
#pragma once

#include "QuillmereApp/Model/AppClock.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace qxtest {

using namespace qxapp;  // the app model's names, as in the code under test

// Time stands still until advance() is called; schedule() only files work under an absolute due
// time. The list holds weak references, so the caller must keep the returned handle: dropping it,
// cancelling it or destroying the context object stops the work from running.
class ManualClock final : public AppClock {
public:
    Duration now() const override { return now_; }

    std::shared_ptr<ScheduledWork> schedule(Duration delay, QObject* context, std::function<void()> work) override {
        auto item = std::make_shared<Item>();
        item->due = now_ + delay;
        item->context = context;
        item->work = std::move(work);
        items_.push_back(item);
        return item;
    }

    void advance(Duration by) {
        const Duration end = now_ + by;
        for (;;) {
            std::erase_if(items_, [](const auto& weak) { return weak.expired() || !weak.lock()->isPending(); });
            std::shared_ptr<Item> next;
            for (const auto& weak : items_) {
                auto item = weak.lock();
                // On equal due times the strict < keeps the work scheduled first.
                if (item && item->due <= end && (!next || item->due < next->due)) next = item;
            }
            if (!next) break;
            // Work sees its own due time as now: in advance(10) from 0, work due at 3 that
            // schedules more after 4 has that run at 7, in the same call.
            now_ = std::max(now_, next->due);
            auto work = std::move(next->work);
            // A moved-from std::function is unspecified, so clear it to make isPending() false
            // before the work runs.
            next->work = nullptr;
            if (next->context) work();
        }
        now_ = end;
    }

    size_t pending() {
        return size_t(std::count_if(items_.begin(), items_.end(), [](const auto& weak) {
            auto item = weak.lock();
            return item && item->isPending();
        }));
    }

private:
    struct Item final : ScheduledWork {
        Duration due{};
        QPointer<QObject> context;
        std::function<void()> work;
        void cancel() override { work = nullptr; }
        // A null context counts as a destroyed one.
        bool isPending() const override { return bool(work) && context; }
    };

    Duration now_{};
    std::vector<std::weak_ptr<Item>> items_;
};

}  // namespace qxtest
