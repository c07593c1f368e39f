#include <gtest/gtest.h>

#include "platform/testing.h"
#include "statuscache/change_signal.h"

namespace tarnwick::statuscache {
namespace {

TEST(SignalCoalescer, SignalsAtOnceThenAtMostOncePerQuietPeriod) {
    platform::testing::ManualClock clock;
    SignalCoalescer coalescer(100);
    EXPECT_FALSE(coalescer.TakeDue());  // nothing changed yet
    coalescer.Note();
    EXPECT_TRUE(coalescer.TakeDue());
    EXPECT_FALSE(coalescer.TakeDue());

    // A burst right after the signal waits for the period to end...
    clock.Advance(10);
    coalescer.Note();
    clock.Advance(50);
    coalescer.Note();
    EXPECT_FALSE(coalescer.TakeDue());
    EXPECT_EQ(coalescer.NextDue(), clock.Now() - 60 + 100);
    clock.Advance(39);
    EXPECT_FALSE(coalescer.TakeDue());
    // ...and then sends exactly one signal for all of it.
    clock.Advance(1);
    EXPECT_TRUE(coalescer.TakeDue());
    EXPECT_FALSE(coalescer.NextDue().has_value());
    clock.Advance(1000);
    EXPECT_FALSE(coalescer.TakeDue());
}

TEST(InvalidationEvent, SetsTheSharedNamedEvent) {
    HANDLE observer = CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent");
    ASSERT_NE(observer, nullptr);
    InvalidationEvent event;
    EXPECT_EQ(WaitForSingleObject(observer, 0), WAIT_TIMEOUT);
    event.Signal();
    EXPECT_EQ(WaitForSingleObject(observer, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(observer, 0), WAIT_TIMEOUT);  // auto-reset
    CloseHandle(observer);
}

}  // namespace
}  // namespace tarnwick::statuscache
