// How many times a named event has been set, as far as this process can tell.
//
// An auto-reset event hands each signal to one waiter, so several processes
// that each keep a cache cannot all learn of a change from the event itself.
// Where this layer makes the events, every set also advances a count that no
// wait or reset takes back, in memory shared by the user's processes: each
// process compares it with the count it last acted on, and the event keeps
// its meaning for programs that wait on it. Windows keeps no such count and
// the program that sets the event is not ours, so there the count follows
// the signals this process takes from the event: each check consumes a
// pending signal, as any waiter on an auto-reset event does.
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

    // Read for every value a host asks for: one atomic load from the shared
    // memory (no lock, no system call), or on Windows one wait of no time.
    std::uint64_t Current() const;

private:
    struct Followed;
    std::shared_ptr<Followed> m_followed;
};

}  // namespace platform
