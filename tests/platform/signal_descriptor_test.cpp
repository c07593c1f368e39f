// Signals taken from a descriptor, and the signal mask given back.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "platform/signal_descriptor.h"
#include "platform/testing.h"

namespace {

// With a null set the call changes nothing and only reports the calling thread's mask; its first
// argument is then ignored.
bool Blocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

TEST(SignalDescriptor, ASignalSentBecomesReadableAndIsTakenOnce) {
    ASSERT_FALSE(Blocked(SIGUSR1));
    {
        platform::SignalDescriptor signals({SIGUSR1, SIGUSR2});
        ASSERT_TRUE(signals.Valid());
        EXPECT_TRUE(Blocked(SIGUSR1));
        EXPECT_TRUE(Blocked(SIGUSR2));
        EXPECT_EQ(signals.Take(), 0);

        // Sent to this very thread, which blocks the signal, so it stays pending for the
        // descriptor instead of ending the process.
        ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR2), 0);
        pollfd ready{signals.Get(), POLLIN, 0};
        // The limit of five seconds turns a lost signal into a failure instead of a hang.
        ASSERT_EQ(poll(&ready, 1, 5000), 1);
        EXPECT_EQ(signals.Take(), SIGUSR2);
        EXPECT_EQ(signals.Take(), 0);
    }
    // Had the signal stayed pending, unblocking it would have ended this test.
    EXPECT_FALSE(Blocked(SIGUSR1));
    EXPECT_FALSE(Blocked(SIGUSR2));
}

TEST(SignalDescriptor, AMaskThatBlockedASignalBeforeKeepsItBlocked) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, nullptr), 0);
    { const platform::SignalDescriptor signals({SIGUSR1, SIGUSR2}); }
    EXPECT_TRUE(Blocked(SIGUSR1));
    EXPECT_FALSE(Blocked(SIGUSR2));
    // Undoes the test's own block, as the mask outlives the test and another one asserts that
    // SIGUSR1 starts unblocked.
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr), 0);
}

TEST(SignalDescriptor, WithoutADescriptorTheSignalsStayAsTheyWere) {
    platform::testing::FaultScope faults;
    faults.Fail(platform::testing::Syscall::Signalfd, EMFILE);
    const platform::SignalDescriptor signals({SIGUSR1});
    EXPECT_FALSE(signals.Valid());
    EXPECT_EQ(errno, EMFILE);
    EXPECT_FALSE(Blocked(SIGUSR1));
}

TEST(SignalDescriptor, ASignalAFailedReadDidNotTakeIsTakenNextTime) {
    platform::SignalDescriptor signals({SIGUSR1});
    ASSERT_TRUE(signals.Valid());
    ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR1), 0);
    {
        platform::testing::FaultScope faults;
        // Take does not try an interrupted read again: it makes one call and returns 0, just as
        // when no signal is waiting.
        faults.Fail(platform::testing::Syscall::Read, EINTR);
        EXPECT_EQ(signals.Take(), 0);
        EXPECT_EQ(faults.Calls(platform::testing::Syscall::Read), 1u);
    }
    // The signal was still pending. Taking it also matters for the end of the test, where
    // unblocking a pending SIGUSR1 would end the process.
    EXPECT_EQ(signals.Take(), SIGUSR1);
}

}  // namespace
