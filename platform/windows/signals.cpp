// Signals on Windows: the console's control events (Ctrl+C, Ctrl+Break, its
// window closed, the user logging off, the system shutting down) stand for
// the signals that ask a program to end, and are read from a descriptor as
// on Linux. Windows has no signal that a peer going away raises, and its
// threads take no signals, so there is nothing to ignore or block.
#include <atomic>
#include <memory>
#include <mutex>

#include "descriptors.h"
#include "platform/program_signals.h"
#include "platform/readiness_poller.h"
#include "platform/signal_descriptor.h"

namespace platform {
namespace {

class ConsoleSignals : public windows::Source {
public:
    std::uint32_t Readiness() const override { return m_pending.load() != 0 ? std::uint32_t{kReadable} : 0; }
    void Completed(windows::Operation&, DWORD, DWORD) override {}

    // Whether `signal` is one this descriptor reads.
    bool Wants(int signal) const { return (m_wanted & Bit(signal)) != 0; }
    void Want(int signal) { m_wanted |= Bit(signal); }
    void Raise(int signal) {
        m_pending.store(signal);
        windows::WakeDispatcher();
    }
    int Take() { return m_pending.exchange(0); }

private:
    static std::uint64_t Bit(int signal) { return signal > 0 && signal < 64 ? std::uint64_t{1} << signal : 0; }

    std::uint64_t m_wanted = 0;
    std::atomic<int> m_pending{0};
};

// The descriptor that takes the console's events, if one lives. The system
// calls the handler on a thread of its own.
std::mutex g_mutex;
int g_reader = -1;

int SignalOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT: return SIGBREAK;
    default: return SIGTERM;
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const std::lock_guard lock(g_mutex);
    auto* signals = windows::FindSourceOf<ConsoleSignals>(g_reader);
    if (signals == nullptr || !signals->Wants(SignalOf(event))) {
        return FALSE;
    }
    signals->Raise(SignalOf(event));
    return TRUE;
}

}  // namespace

SignalDescriptor::SignalDescriptor(std::initializer_list<int> signals) {
    auto source = std::make_unique<ConsoleSignals>();
    for (const int signal : signals) {
        source->Want(signal);
    }
    const std::lock_guard lock(g_mutex);
    if (g_reader >= 0) {
        // One reader of the console's events at a time, as the handler has one place to put them.
        errno = EBUSY;
        return;
    }
    m_fd = UniqueFd(windows::AddDescriptor(std::move(source)));
    if (m_fd.Valid() && !SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        m_fd.Reset();
        errno = EINVAL;
    }
    g_reader = m_fd.Get();
}

SignalDescriptor::~SignalDescriptor() {
    if (!m_fd.Valid()) {
        return;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    const std::lock_guard lock(g_mutex);
    g_reader = -1;
    m_fd.Reset();
}

int SignalDescriptor::Take() {
    auto* signals = windows::FindSourceOf<ConsoleSignals>(m_fd.Get());
    return signals != nullptr ? signals->Take() : 0;
}

void IgnoreBrokenPipes() {}

SignalDescriptor TerminationSignals() { return SignalDescriptor({SIGTERM, SIGINT, SIGBREAK}); }

AllSignalsBlocked::AllSignalsBlocked() = default;

AllSignalsBlocked::~AllSignalsBlocked() = default;

}  // namespace platform
