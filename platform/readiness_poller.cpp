/*
 * Watches descriptors through one epoll instance and reports which are ready. Add, Change and
 * Remove edit the set the kernel keeps, and Wait copies the kernel's events into the caller's
 * span.
 */
#include "platform/readiness_poller.h"

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "syscalls.h"

namespace platform {
namespace {

constexpr bool Same(std::uint32_t ours, std::uint32_t kernels) { return ours == kernels; }
// The bits go to and from epoll untranslated, so a differing value must stop the build.
static_assert(Same(kReadable, EPOLLIN) && Same(kFailed, EPOLLERR) && Same(kHungUp, EPOLLHUP) &&
              Same(kPeerClosed, EPOLLRDHUP));

// Ready descriptors taken in one wait; the others come with the next.
constexpr std::size_t kMostReady = 64;

bool Control(int epoll, int op, int fd, std::uint32_t readiness) {
    epoll_event event{};
    event.events = readiness;
    // The kernel hands this back with the event, and Wait takes the descriptor from it.
    event.data.fd = fd;
    return sys::EpollCtl(epoll, op, fd, &event) == 0;
}

}  // namespace

ReadinessPoller::ReadinessPoller() : m_epoll(sys::EpollCreate1(EPOLL_CLOEXEC)) {}

bool ReadinessPoller::Add(int fd, std::uint32_t readiness) {
    return Control(m_epoll.Get(), EPOLL_CTL_ADD, fd, readiness);
}

bool ReadinessPoller::Change(int fd, std::uint32_t readiness) {
    return Control(m_epoll.Get(), EPOLL_CTL_MOD, fd, readiness);
}

bool ReadinessPoller::Remove(int fd) { return sys::EpollCtl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr) == 0; }

int ReadinessPoller::Wait(std::span<ReadyDescriptor> ready, int timeoutMs) {
    std::array<epoll_event, kMostReady> events;
    // A span of 100 asks for 64 events and a span of 10 for 10, so the loop below stays within
    // both arrays.
    const int count =
        sys::EpollWait(m_epoll.Get(), events.data(), static_cast<int>(std::min(ready.size(), kMostReady)), timeoutMs);
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = events[static_cast<std::size_t>(i)];
        ready[static_cast<std::size_t>(i)] = {event.data.fd, event.events};
    }
    // A failed wait gives -1, which skips the loop and reaches the caller with errno set.
    return count;
}

}  // namespace platform
