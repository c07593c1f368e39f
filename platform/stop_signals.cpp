/*
 * Lets a caller sleep until its own descriptor has something to report or SIGINT or SIGTERM
 * arrives. The signals come through a descriptor, so one poll covers both, and a failed setup or
 * wait leaves its text in m_error.
 */
#include "platform/stop_signals.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include "platform/signal_descriptor.h"
#include "syscalls.h"

namespace platform {
namespace {

// Reads errno, so it must run before another call can change it.
std::string Failure(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

}  // namespace

StopSignals::StopSignals()
    : m_signals(std::make_unique<SignalDescriptor>(std::initializer_list<int>{SIGINT, SIGTERM})) {
    if (!m_signals->Valid()) {
        m_error = Failure("signalfd");
    }
}

StopSignals::~StopSignals() = default;

bool StopSignals::Valid() const { return m_signals->Valid(); }

StopSignals::Wake StopSignals::WaitReadable(int fd) {
    pollfd waiting[2] = {{fd, POLLIN, 0}, {m_signals->Get(), POLLIN, 0}};
    // A signal that is not ours interrupts the wait without ending it.
    while (sys::Poll(waiting, 2, -1) < 0) {
        if (errno != EINTR) {
            m_error = Failure("poll");
            return Wake::Failed;
        }
    }
    // Checked first, so a stop wins when both are ready. Take removes one pending signal, and the
    // caller's descriptor keeps its data.
    if (waiting[1].revents != 0) {
        m_signals->Take();
        return Wake::Stop;
    }
    return Wake::Readable;
}

}  // namespace platform
