#include "platform/event_set_count.h"

#include <atomic>
#include <string>

#include "platform/owned_handle.h"

namespace platform {
namespace {

// The count our setters keep for the event `name`, in the logon session's
// namespace as the event is; made by whoever comes first.
class SharedSetCount {
public:
    explicit SharedSetCount(std::u16string_view name) {
        const std::u16string sectionName = u"Local\\" + std::u16string(name) + u".SetCount";
        m_section.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(std::uint64_t),
                                           reinterpret_cast<const wchar_t*>(sectionName.c_str())));
        if (m_section.Valid()) {
            m_count = static_cast<std::uint64_t*>(
                MapViewOfFile(m_section.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(std::uint64_t)));
        }
    }
    ~SharedSetCount() {
        if (m_count != nullptr) {
            UnmapViewOfFile(m_count);
        }
    }
    SharedSetCount(const SharedSetCount&) = delete;
    SharedSetCount& operator=(const SharedSetCount&) = delete;

    std::uint64_t Read() const { return m_count != nullptr ? std::atomic_ref<std::uint64_t>(*m_count).load() : 0; }
    void Advance() {
        if (m_count != nullptr) {
            std::atomic_ref<std::uint64_t>(*m_count).fetch_add(1);
        }
    }

private:
    OwnedHandle m_section{nullptr};
    std::uint64_t* m_count = nullptr;
};

}  // namespace

struct EventSetCount::Followed {
    explicit Followed(std::u16string_view name) : shared(name) {}
    OwnedHandle event{nullptr};
    std::atomic<std::uint64_t> taken{0};
    SharedSetCount shared;
};

EventSetCount::EventSetCount(HANDLE event, std::u16string_view name) {
    auto followed = std::make_shared<Followed>(name);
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
    // A set by one of ours advances both, which only counts it twice.
    const std::uint64_t shared = m_followed->shared.Read();
    if (WaitForSingleObject(m_followed->event.Get(), 0) == WAIT_OBJECT_0) {
        return shared + m_followed->taken.fetch_add(1) + 1;
    }
    return shared + m_followed->taken.load();
}

void SetEventForEveryone(HANDLE event, std::u16string_view name) {
    // Counted before the set, so that a follower woken by the set sees the count move too.
    SharedSetCount(name).Advance();
    SetEvent(event);
}

}  // namespace platform
