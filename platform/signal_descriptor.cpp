#include "platform/signal_descriptor.h"

#include <pthread.h>
#include <sys/signalfd.h>

#include <cerrno>

#include "syscalls.h"

namespace platform {

SignalDescriptor::SignalDescriptor(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals) {
        sigaddset(&set, signal);
    }
    // pthread_sigmask fails only for an unknown first argument.
    pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    m_fd = UniqueFd(sys::Signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!m_fd.Valid()) {
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        errno = error;
    }
}

SignalDescriptor::~SignalDescriptor() {
    if (m_fd.Valid()) {
        m_fd.Reset();
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
}

int SignalDescriptor::Take() {
    signalfd_siginfo info{};
    // Anything short of a whole record means that nothing was pending.
    return sys::Read(m_fd.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)
               ? static_cast<int>(info.ssi_signo)
               : 0;
}

}  // namespace platform
