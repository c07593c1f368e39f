#include "platform/wakeup_counter.h"

#include <sys/eventfd.h>

#include <cstdint>

#include "syscalls.h"

namespace platform {

WakeupCounter::WakeupCounter() : m_fd(sys::Eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeupCounter::Signal() {
    // It fails only when the count is at its maximum, which is readable as well.
    const std::uint64_t one = 1;
    (void)sys::Write(m_fd.Get(), &one, sizeof one);
}

void WakeupCounter::Drain() {
    // Nothing to drain (EAGAIN) is no failure: the count is only a wake-up.
    std::uint64_t count = 0;
    (void)sys::Read(m_fd.Get(), &count, sizeof count);
}

}  // namespace platform
