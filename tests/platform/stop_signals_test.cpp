// A wait on a descriptor that Ctrl+C or a request to end cuts short.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/stop_signals.h"
#include "platform/testing.h"
#include "platform/unique_fd.h"

namespace {

using platform::testing::FaultScope;
using platform::testing::Syscall;
using Wake = platform::StopSignals::Wake;

// Both ends of a pipe, closed with it.
class Pipe {
public:
    // The ends start as -1, so if pipe fails the members hold no real descriptor.
    Pipe() {
        int ends[2] = {-1, -1};
        EXPECT_EQ(pipe(ends), 0);
        m_read = platform::UniqueFd(ends[0]);
        m_write = platform::UniqueFd(ends[1]);
    }

    int ReadEnd() const { return m_read.Get(); }
    void Put() { EXPECT_EQ(write(m_write.Get(), "x", 1), 1); }
    // With its only writer gone, the read end reports the end of input, which a wait counts as
    // readable.
    void CloseWriteEnd() { m_write.Reset(); }

private:
    platform::UniqueFd m_read;
    platform::UniqueFd m_write;
};

bool Blocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

TEST(StopSignals, WakesForInputForTheEndOfInputAndForEitherSignalWhichWins) {
    // The last row has both an input byte and a signal waiting when the wait begins, and the
    // signal must win.
    const struct {
        const char* name;
        bool input;
        bool closed;
        int signal;  // 0: none
        Wake wake;
    } cases[] = {
        {"input", true, false, 0, Wake::Readable},
        {"the writer gone", false, true, 0, Wake::Readable},
        {"Ctrl+C", false, false, SIGINT, Wake::Stop},
        {"a request to end", false, false, SIGTERM, Wake::Stop},
        {"input and a request to end", true, false, SIGTERM, Wake::Stop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pipe for each case, so no byte is carried over from the one before.
        Pipe pipe;
        {
            platform::StopSignals stop;
            ASSERT_TRUE(stop.Valid()) << stop.Error();
            if (c.input) {
                pipe.Put();
            }
            if (c.closed) {
                pipe.CloseWriteEnd();
            }
            if (c.signal != 0) {
                // Has to come after StopSignals is built: only then is the signal blocked and kept
                // pending. Earlier, its default action would end the test program.
                ASSERT_EQ(pthread_kill(pthread_self(), c.signal), 0);
            }
            EXPECT_EQ(stop.WaitReadable(pipe.ReadEnd()), c.wake);
            if (c.signal != 0) {
                // The stop is used up: what is left is the input alone.
                pipe.Put();
                EXPECT_EQ(stop.WaitReadable(pipe.ReadEnd()), Wake::Readable);
            }
        }
        // Had a signal stayed pending, giving the old mask back would have
        // ended this test.
        EXPECT_FALSE(Blocked(SIGINT));
        EXPECT_FALSE(Blocked(SIGTERM));
    }
}

TEST(StopSignals, AnInterruptedWaitGoesOnAndAFailedOneSaysWhy) {
    Pipe pipe;
    // The byte is never read, so the pipe stays readable for both waits below.
    pipe.Put();
    platform::StopSignals stop;
    ASSERT_TRUE(stop.Valid()) << stop.Error();
    {
        FaultScope faults;
        // The first two polls fail with EINTR and the third is real, hence three calls for a
        // single wait.
        faults.Fail(Syscall::Poll, EINTR, 1, 2);
        EXPECT_EQ(stop.WaitReadable(pipe.ReadEnd()), Wake::Readable);
        EXPECT_EQ(faults.Calls(Syscall::Poll), 3u);
    }
    // A new scope counts from zero. Unlike EINTR, ENOMEM is not tried again: one call, then
    // Failed, with the call's name and the system's text in Error.
    FaultScope faults;
    faults.Fail(Syscall::Poll, ENOMEM);
    EXPECT_EQ(stop.WaitReadable(pipe.ReadEnd()), Wake::Failed);
    EXPECT_EQ(stop.Error(), std::string("poll: ") + std::strerror(ENOMEM));
    EXPECT_EQ(faults.Calls(Syscall::Poll), 1u);
}

}  // namespace
