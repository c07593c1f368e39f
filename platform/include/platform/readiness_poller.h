// Waits for any of many descriptors to become ready (epoll), so one thread
// serves them all without any of them holding up the others.
#pragma once

#include <cstdint>
#include <span>

#include "platform/unique_fd.h"

namespace platform {

// What a descriptor is ready for, as bits of one mask. The values are the
// kernel's own, so a mask passes through as it is.
enum Readiness : std::uint32_t {
    kReadable = 0x001,
    // Reported whether asked for or not.
    kFailed = 0x008,
    kHungUp = 0x010,
    // The peer closed its end or shut down writing.
    kPeerClosed = 0x2000,
};

struct ReadyDescriptor {
    int fd;
    std::uint32_t readiness;
};

class ReadinessPoller {
public:
    ReadinessPoller();

    // False (errno says why) when the kernel gave no descriptor.
    bool Valid() const { return m_epoll.Valid(); }

    // Each false, errno set, when refused.
    [[nodiscard]] bool Add(int fd, std::uint32_t readiness);
    [[nodiscard]] bool Change(int fd, std::uint32_t readiness);
    // Closing a descriptor takes it out too, unless a copy of it lives on
    // (in a process being started, say).
    bool Remove(int fd);

    // Waits at most `timeoutMs` (-1: without end) for a descriptor to be
    // ready, and fills `ready` with as many as fit; their number, or -1 with
    // errno set (EINTR: a signal came).
    int Wait(std::span<ReadyDescriptor> ready, int timeoutMs);

private:
    UniqueFd m_epoll;
};

}  // namespace platform
