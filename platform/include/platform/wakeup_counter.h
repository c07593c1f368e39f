// A counter behind a descriptor that is readable while the count is above
// zero (eventfd): other threads wake a loop that waits on descriptors.
#pragma once

#include "platform/unique_fd.h"

namespace platform {

class WakeupCounter {
public:
    WakeupCounter();

    // -1 (errno says why) when no descriptor could be made; whoever waits
    // must then look every round.
    int Descriptor() const { return m_fd.Get(); }

    // Makes the descriptor readable; any thread.
    void Signal();
    // Makes it unreadable until the next Signal.
    void Drain();

private:
    UniqueFd m_fd;
};

}  // namespace platform
