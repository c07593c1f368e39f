#include "platform/event_set_count.h"

#include <atomic>

#include "platform/owned_handle.h"

namespace platform {

struct EventSetCount::Followed {
    OwnedHandle event{nullptr};
    std::atomic<std::uint64_t> taken{0};
};

EventSetCount::EventSetCount(HANDLE event) {
    auto followed = std::make_shared<Followed>();
    HANDLE own = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0)) {
        followed->event.Reset(own);
        m_followed = std::move(followed);
    }
}

std::uint64_t EventSetCount::Current() const {
    if (!m_followed) {
        return 0;
    }
    if (WaitForSingleObject(m_followed->event.Get(), 0) == WAIT_OBJECT_0) {
        return m_followed->taken.fetch_add(1) + 1;
    }
    return m_followed->taken.load();
}

}  // namespace platform
