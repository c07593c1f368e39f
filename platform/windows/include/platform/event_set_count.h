// How many signals of a named event this process has seen.
//
// Windows keeps no count of how often an event was set, and the program that
// sets it is not ours, so here the count follows the signals that this
// process takes from the event: each check consumes a pending signal, as any
// waiter on an auto-reset event does.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/windows.h"

namespace platform {

class EventSetCount {
public:
    // Follows no event: the count stays 0.
    EventSetCount() = default;
    // Follows `event` through a handle of its own, so closing `event` later
    // changes nothing.
    explicit EventSetCount(HANDLE event);

    // Takes a pending signal, if any, and returns the signals taken so far.
    std::uint64_t Current() const;

private:
    struct Followed;
    std::shared_ptr<Followed> m_followed;
};

}  // namespace platform
