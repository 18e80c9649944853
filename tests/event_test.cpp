/*
 * Checks events by the results of their waits, and threads by whether they recognise the caller. A
 * zero timeout probes an event's state without blocking, while the cross-thread tests order their
 * steps with events and join before reading what the thread stored.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/thread.h"

namespace kova::platform {
namespace {

TEST(Event, ManualResetStaysSetUntilReset) {
    Event event(EventReset::Manual, false);
    EXPECT_EQ(event.Wait(0), kWaitTimeout);
    event.Set();
    EXPECT_EQ(event.Wait(0), kWaitSignaled);
    EXPECT_EQ(event.Wait(kInfinite), kWaitSignaled);
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(event.Wait(20), kWaitTimeout);
}

TEST(Event, AutoResetReleasesOneWaitThenClears) {
    Event event(EventReset::Auto, true);
    // The first wait uses up the initial set state, so the second times out though nothing called
    // Reset.
    EXPECT_EQ(event.Wait(0), kWaitSignaled);
    EXPECT_EQ(event.Wait(0), kWaitTimeout);
}

TEST(Event, WakesAWaiterOnAnotherThread) {
    Event ready(EventReset::Manual, false);
    Event done(EventReset::Auto, false);
    std::atomic<bool> sawReady{false};
    Thread waiter([&] {
        sawReady = ready.Wait(kInfinite) == kWaitSignaled;
        done.Set();
    });
    EXPECT_FALSE(waiter.IsCurrent());
    ready.Set();
    EXPECT_EQ(done.Wait(kInfinite), kWaitSignaled);
    waiter.Join();
    EXPECT_TRUE(sawReady);
}

TEST(Thread, KnowsWhenItIsTheCallersThread) {
    std::atomic<bool> inside{false};
    Thread* self = nullptr;
    Event started(EventReset::Manual, false);
    Thread thread([&] {
        // Holds the thread until self is assigned; without it the next line could go through a
        // null pointer.
        started.Wait(kInfinite);
        inside = self->IsCurrent();
    });
    self = &thread;
    started.Set();
    thread.Join();
    EXPECT_TRUE(inside);
}

}  // namespace
}  // namespace kova::platform
