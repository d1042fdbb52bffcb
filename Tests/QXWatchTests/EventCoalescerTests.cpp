/*
 * Feeds the coalescer hand-made time points instead of a running clock, so windows can be checked
 * to the millisecond without sleeping. Changes go in with add or markLost, isDue and waitFor tell
 * when a batch is ready, and take hands it over and opens the next window.
 */
#include "QXWatch/EventCoalescer.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using qx::EventCoalescer;

namespace {
const EventCoalescer::Clock::time_point t0{};
}

TEST(EventCoalescer, FirstChangeAfterQuietGoesOutAtOnceLaterOnesWaitForTheWindow) {
    EventCoalescer c(1s);
    EXPECT_FALSE(c.waitFor(t0).has_value()) << "quiet: sleep without a deadline";
    c.add("/w/a", t0);
    ASSERT_TRUE(c.isDue(t0));
    EXPECT_EQ(c.take(t0).paths, std::vector<std::string>{"/w/a"});

    c.add("/w/b", t0 + 100ms);
    c.add("/w/c", t0 + 200ms);
    c.add("/w/b", t0 + 300ms);
    EXPECT_FALSE(c.isDue(t0 + 999ms));
    // The take at t0 opened a window that ends at t0 + 1s, so 600 ms remain at 400 ms; the adds in
    // between do not push the end back.
    EXPECT_EQ(*c.waitFor(t0 + 400ms), 600ms);
    ASSERT_TRUE(c.isDue(t0 + 1s));
    EXPECT_EQ(c.take(t0 + 1s).paths, (std::vector<std::string>{"/w/b", "/w/c"}))
        << "each path once, in first-seen order";

    // A window that closes empty makes the watcher quiet: the next lone change is immediate.
    ASSERT_TRUE(c.isDue(t0 + 2s));
    EXPECT_TRUE(c.take(t0 + 2s).paths.empty());
    EXPECT_FALSE(c.waitFor(t0 + 2s).has_value());
    c.add("/w/d", t0 + 5s);
    EXPECT_TRUE(c.isDue(t0 + 5s));
}

TEST(EventCoalescer, LostNotificationsAreDeliveredLikeAChange) {
    EventCoalescer c(1s);
    c.markLost(t0);
    ASSERT_TRUE(c.isDue(t0));
    auto batch = c.take(t0);
    EXPECT_TRUE(batch.lost);
    EXPECT_TRUE(batch.paths.empty());

    c.add("/w/a", t0 + 10ms);
    c.markLost(t0 + 20ms);
    ASSERT_TRUE(c.isDue(t0 + 1s));
    batch = c.take(t0 + 1s);
    EXPECT_TRUE(batch.lost);
    EXPECT_EQ(batch.paths.size(), 1u);
    EXPECT_FALSE(c.take(t0 + 2s).lost) << "the loss is reported once";
}
