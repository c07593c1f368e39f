// The tick count that every age and deadline is measured in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "platform/windows.h"

namespace {

constexpr int kNoTimeNamespace = 77;

// Run in a process whose boot clock is a day ahead of its monotonic clock,
// as on a machine that was suspended for a day: 0 when the tick count
// follows the boot clock.
int TickCountFollowsTheBootClock() {
    const ULONGLONG ticks = GetTickCount64();
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const long long bootMs = static_cast<long long>(boot.tv_sec) * 1000 + boot.tv_nsec / 1'000'000;
    const long long apart = bootMs - static_cast<long long>(ticks);
    return apart >= 0 && apart < 1000 ? 0 : 1;
}

// Only async-signal-safe calls: this runs in a child of the test process.
[[noreturn]] void RunSuspendedForADay() {
    if (unshare(CLONE_NEWTIME) != 0) {
        _exit(kNoTimeNamespace);
    }
    const int offsets = open("/proc/self/timens_offsets", O_WRONLY);
    const char line[] = "boottime 86400 0\n";
    if (offsets < 0 || write(offsets, line, sizeof(line) - 1) != static_cast<ssize_t>(sizeof(line) - 1)) {
        _exit(kNoTimeNamespace);
    }
    close(offsets);
    const pid_t inside = fork();  // only children enter the new namespace
    if (inside == 0) {
        _exit(TickCountFollowsTheBootClock());
    }
    int status = 0;
    if (inside < 0 || waitpid(inside, &status, 0) != inside || !WIFEXITED(status)) {
        _exit(2);
    }
    _exit(WEXITSTATUS(status));
}

TEST(TickCount, CountsTheTimeTheMachineWasSuspended) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RunSuspendedForADay();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoTimeNamespace) {
        GTEST_SKIP() << "no time namespaces here (they need CAP_SYS_ADMIN and Linux 5.6)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the tick count missed the day spent suspended";
}

}  // namespace
