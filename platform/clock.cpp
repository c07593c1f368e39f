#include <atomic>
#include <cerrno>
#include <ctime>

#include "faults.h"
#include "platform/testing.h"

namespace platform {
namespace {
std::atomic<bool> g_manual{false};
std::atomic<std::uint64_t> g_manualNow{0};
}  // namespace

namespace testing {

ManualClock::ManualClock(std::uint64_t start) {
    g_manualNow.store(start);
    g_manual.store(true);
}

ManualClock::~ManualClock() { g_manual.store(false); }

void ManualClock::Advance(std::uint64_t milliseconds) { g_manualNow.fetch_add(milliseconds); }

void ManualClock::Set(std::uint64_t milliseconds) { g_manualNow.store(milliseconds); }

std::uint64_t ManualClock::Now() const { return g_manualNow.load(); }

}  // namespace testing
}  // namespace platform

ULONGLONG GetTickCount64() {
    if (platform::g_manual.load(std::memory_order_relaxed)) {
        return platform::g_manualNow.load();
    }
    // Like the Windows tick count, it goes on while the machine is suspended,
    // so ages and back-offs measured in it expire across a suspend.
    timespec now{};
    // Fails only for an unknown clock, and this one is there since Linux 2.6.39.
    (void)clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1'000'000u;
}

void Sleep(DWORD milliseconds) {
    // A test may act at this moment (move its clock); the wait itself cannot fail.
    (void)platform::InjectedFailure(platform::Api::Sleep);
    timespec left{static_cast<time_t>(milliseconds / 1000u), static_cast<long>(milliseconds % 1000u) * 1'000'000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
