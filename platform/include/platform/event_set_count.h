// How many times a named event has been set, by any process of the user.
//
// An auto-reset event hands each signal to one waiter, so several processes
// that each keep a cache cannot all learn of a change from the event itself.
// Every set also advances a count that no wait or reset takes back: each
// process compares it with the count it last acted on. The event keeps its
// meaning for programs that wait on it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/windows.h"

namespace platform {

class EventSetCount {
public:
    // Follows no event: the count stays 0.
    EventSetCount() = default;
    // Follows the named event behind `event` for as long as this object
    // lives, even after the handle is closed. Unnamed events and other
    // handles give a count that stays 0.
    explicit EventSetCount(HANDLE event);

    // One atomic load from memory shared with the other processes: no lock,
    // no system call, so it may be read for every value a host asks for.
    std::uint64_t Current() const;

private:
    std::shared_ptr<std::uint64_t> m_count;
};

}  // namespace platform
