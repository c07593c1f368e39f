// Signals read from a descriptor instead of delivered, so that a loop that
// waits on descriptors (poll, epoll) sees them as one more ready descriptor
// and ends in order. The calling thread blocks them for as long as this
// lives; the mask it had before comes back afterwards.
#pragma once

#include "platform/signal_mask.h"

#include <initializer_list>

#include "platform/unique_fd.h"

namespace platform {

class SignalDescriptor {
public:
    explicit SignalDescriptor(std::initializer_list<int> signals);
    ~SignalDescriptor();
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;

    // False (errno says why) when no descriptor could be made; the signals
    // are then left as they were.
    bool Valid() const { return m_fd.Valid(); }
    int Get() const { return m_fd.Get(); }
    // Takes one pending signal, which would otherwise be delivered once the
    // previous mask is back; its number, or 0 when none was pending.
    int Take();

private:
    SignalMask m_previous{};
    UniqueFd m_fd;
};

}  // namespace platform
