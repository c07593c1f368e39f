#include "statuscache/change_signal.h"

namespace tarnwick::statuscache {
namespace {
constexpr const char16_t* kEventName = u"TortoiseSVNCacheInvalidationEvent";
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

InvalidationEvent::InvalidationEvent() : m_event(CreateEventW(nullptr, FALSE, FALSE, kEventName)) {}

InvalidationEvent::~InvalidationEvent() {
    if (m_event != nullptr) {
        CloseHandle(m_event);
    }
}

void InvalidationEvent::Signal() {
    // The private folder may not have existed at start; try again.
    if (m_event == nullptr) {
        m_event = CreateEventW(nullptr, FALSE, FALSE, kEventName);
    }
    if (m_event != nullptr) {
        SetEvent(m_event);
    }
}

}  // namespace tarnwick::statuscache
