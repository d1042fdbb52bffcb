// The model's real clock: scheduled work runs on the event loop once due, never after it was
// cancelled, its handle dropped or its context destroyed.
#include "Support/AppTestEnvironment.h"

#include "QuillmereApp/Model/AppClock.h"

#include <QThread>

using namespace qxapp;
using namespace std::chrono_literals;

namespace {

TEST(SystemAppClockTest, RunsDueWorkOnTheLoopAndNothingCancelled) {
    qxtest::app();
    SystemAppClock clock;
    QObject context;
    int ran = 0, cancelled = 0, dropped = 0, orphaned = 0;
    QThread* thread = nullptr;

    const auto before = clock.now();
    auto due = clock.schedule(30ms, &context, [&] {
        ++ran;
        thread = QThread::currentThread();
    });
    auto stopped = clock.schedule(30ms, &context, [&] { ++cancelled; });
    stopped->cancel();
    clock.schedule(30ms, &context, [&] { ++dropped; });  // handle dropped at once
    auto lost = std::make_unique<QObject>();
    auto orphan = clock.schedule(30ms, lost.get(), [&] { ++orphaned; });
    lost.reset();

    ASSERT_TRUE(qxtest::spinUntil([&] { return ran == 1; }));
    EXPECT_GE(clock.now() - before, 30ms);
    EXPECT_EQ(thread, QThread::currentThread());
    EXPECT_FALSE(due->isPending());
    qxtest::spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(orphaned, 0);
    EXPECT_FALSE(orphan->isPending());
}

}  // namespace
