// How many times a named event has been set, as far as this process can tell.
//
// An auto-reset event hands each signal to one waiter, so several processes
// that each keep a cache cannot all learn of a change from the event itself.
// Where this layer makes the events, every set also advances a count that no
// wait or reset takes back, in memory shared by the user's processes: each
// process compares it with the count it last acted on, and the event keeps
// its meaning for programs that wait on it. Windows keeps no such count, so
// there a program of ours that sets the event (SetEventForEveryone)
// advances one of its own, in a section named after the event that every
// follower maps; and since a program that is not ours may set the event
// too, the count also follows the signals this process takes from the
// event: each check consumes a pending signal, as any waiter on an
// auto-reset event does.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/windows.h"

namespace platform {

class EventSetCount {
public:
    // Follows no event: the count stays 0.
    EventSetCount() = default;
    // Follows the named event behind `event` for as long as this object
    // lives, even after the handle is closed. Unnamed events and other
    // handles give a count that stays 0.
    // `name` is the name `event` was opened by, which Windows needs to find
    // the count our own setters keep.
    EventSetCount(HANDLE event, std::u16string_view name);

    // Read for every value a host asks for: one atomic load from the shared
    // memory (no lock, no system call), or on Windows one wait of no time.
    std::uint64_t Current() const;

private:
    struct Followed;
    std::shared_ptr<Followed> m_followed;
};

// Sets the named event `event`, opened by `name`, so that every process that
// follows it sees the set, however many of them there are.
void SetEventForEveryone(HANDLE event, std::u16string_view name);

}  // namespace platform
