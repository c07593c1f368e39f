// Tells other programs that working-copy status changed, through the named
// event they wait on, at most once per quiet period however long a burst of
// changes lasts, and always once more after its end.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/owned_handle.h"

namespace tarnwick::statuscache {

// Decides when to signal; reads time from GetTickCount64.
class SignalCoalescer {
public:
    explicit SignalCoalescer(std::uint64_t quietMs = 100) : m_quietMs(quietMs) {}

    void Note() { m_pending = true; }
    // True when a signal is due now; the caller then sends it.
    bool TakeDue();
    // The tick at which a pending signal becomes due, if one is pending.
    std::optional<std::uint64_t> NextDue() const;

private:
    std::uint64_t m_quietMs;
    bool m_pending = false;
    std::optional<std::uint64_t> m_lastSignal;
};

// The auto-reset event "TortoiseSVNCacheInvalidationEvent".
class InvalidationEvent {
public:
    InvalidationEvent();

    void Signal();

private:
    platform::OwnedHandle m_event{nullptr};
};

}  // namespace tarnwick::statuscache
