// The wake-up of the serving loop on Windows: a flag that any thread sets,
// with a packet on the completion port that ends the loop's wait.
#include "platform/wakeup_counter.h"

#include <atomic>
#include <memory>

#include "descriptors.h"
#include "platform/readiness_poller.h"

namespace platform {
namespace {

class Wakeup : public windows::Source {
public:
    std::uint32_t Readiness() const override { return m_signalled.load() ? std::uint32_t{kReadable} : 0U; }
    void Completed(windows::Operation&, DWORD, DWORD) override {}

    void Signal() {
        // Already set, the loop sees it before it waits again.
        if (!m_signalled.exchange(true)) {
            windows::WakeDispatcher();
        }
    }
    void Drain() { m_signalled.store(false); }

private:
    std::atomic<bool> m_signalled{false};
};

}  // namespace

WakeupCounter::WakeupCounter() : m_fd(windows::AddDescriptor(std::make_unique<Wakeup>())) {}

void WakeupCounter::Signal() {
    if (auto* wakeup = windows::FindSourceOf<Wakeup>(m_fd.Get())) {
        wakeup->Signal();
    }
}

void WakeupCounter::Drain() {
    if (auto* wakeup = windows::FindSourceOf<Wakeup>(m_fd.Get())) {
        wakeup->Drain();
    }
}

}  // namespace platform
