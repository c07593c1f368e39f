#include "statuscache/change_signal.h"

#include "platform/event_set_count.h"
#include "protocol/pipe_name.h"

namespace tarnwick::statuscache {
namespace {
constexpr const char16_t* kEventName = protocol::kInvalidationEventName;
}

bool SignalCoalescer::TakeDue() {
    const auto due = NextDue();
    if (!due || GetTickCount64() < *due) {
        return false;
    }
    m_pending = false;
    m_lastSignal = GetTickCount64();
    return true;
}

std::optional<std::uint64_t> SignalCoalescer::NextDue() const {
    if (!m_pending) {
        return std::nullopt;
    }
    return m_lastSignal ? *m_lastSignal + m_quietMs : 0;
}

InvalidationEvent::InvalidationEvent() { m_event.Reset(CreateEventW(nullptr, FALSE, FALSE, kEventName)); }

void InvalidationEvent::Signal() {
    // The private folder may not have existed at start; try again.
    if (!m_event.Valid()) {
        m_event.Reset(CreateEventW(nullptr, FALSE, FALSE, kEventName));
    }
    // Setting a named event that is open cannot fail.
    if (m_event.Valid()) {
        platform::SetEventForEveryone(m_event.Get(), kEventName);
    }
}

}  // namespace tarnwick::statuscache
