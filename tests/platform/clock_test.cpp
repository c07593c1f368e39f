// The tick count that every age and deadline is measured in.
#include <gtest/gtest.h>

#include <sched.h>

#include <ctime>
#include <fstream>

#include "platform/windows.h"
#include "tests/support/child_process.h"

namespace {

constexpr int kNoTimeNamespace = 77;

long long Milliseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Run in a process whose boot clock is a day ahead of its monotonic clock,
// as on a machine that was suspended for a day: 0 when the tick count
// follows the boot clock.
int TickCountFollowsTheBootClock() {
    const ULONGLONG ticks = GetTickCount64();
    const long long bootMs = Milliseconds(CLOCK_BOOTTIME);
    if (bootMs - Milliseconds(CLOCK_MONOTONIC) < 86'400'000) {
        return kNoTimeNamespace;  // this kernel did not move the clock for us
    }
    const long long apart = bootMs - static_cast<long long>(ticks);
    return apart >= 0 && apart < 1000 ? 0 : 1;
}

const tarnwick::test::ChildRole kTickCount("tick count follows the boot clock",
                                           [](const tarnwick::test::ChildArguments&) {
                                               return TickCountFollowsTheBootClock();
                                           });

// Moves the boot clock of the processes it starts a day ahead, then asks
// one of them; only children enter a new time namespace.
const tarnwick::test::ChildRole kSuspendedForADay("suspended for a day", [](const tarnwick::test::ChildArguments&) {
    if (unshare(CLONE_NEWTIME) != 0) {
        return kNoTimeNamespace;
    }
    std::ofstream offsets("/proc/self/timens_offsets");
    offsets << "boottime 86400 0\n" << std::flush;
    if (!offsets) {
        return kNoTimeNamespace;
    }
    tarnwick::test::ChildProcess inside(tarnwick::test::RoleCommand("tick count follows the boot clock"));
    return inside.Started() ? inside.Wait().value_or(2) : kNoTimeNamespace;
});

TEST(TickCount, CountsTheTimeTheMachineWasSuspended) {
    tarnwick::test::ChildProcess suspended(tarnwick::test::RoleCommand("suspended for a day"));
    const auto result = suspended.Wait();
    ASSERT_TRUE(result.has_value());
    if (*result == kNoTimeNamespace) {
        GTEST_SKIP() << "no time namespaces here (they need CAP_SYS_ADMIN and Linux 5.6)";
    }
    EXPECT_EQ(*result, 0) << "the tick count missed the day spent suspended";
}

}  // namespace
