#include "host/debugview.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/commands.h"
#include "platform/debug_output.h"

namespace tarnwick::host {
namespace {

// SIGINT and SIGTERM as a descriptor, so waiting for texts and for the end
// is one poll; the previous signal mask comes back on destruction.
class StopSignals {
public:
    StopSignals() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, &m_previous);
        m_descriptor = signalfd(-1, &stop, SFD_CLOEXEC);
    }
    ~StopSignals() {
        if (m_descriptor >= 0) {
            close(m_descriptor);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int Descriptor() const { return m_descriptor; }
    // Takes the pending signal, which would otherwise be delivered, and end
    // the process, once the old mask is back.
    void Consume() const {
        signalfd_siginfo info{};
        (void)read(m_descriptor, &info, sizeof info);
    }

private:
    sigset_t m_previous{};
    int m_descriptor = -1;
};

int ViewUntilStopped(platform::DebugOutputListener& viewer) {
    const StopSignals stop;
    if (stop.Descriptor() < 0) {
        return Failure(std::string("debugview: signalfd: ") + std::strerror(errno));
    }
    std::fprintf(stderr, "tarnwick debugview: listening on %s (Ctrl+C ends)\n",
                 platform::DebugOutputSocketPath().c_str());
    for (;;) {
        pollfd waiting[2] = {{viewer.Descriptor(), POLLIN, 0}, {stop.Descriptor(), POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0) {
            continue;  // EINTR from a signal we do not stop on
        }
        if (waiting[1].revents != 0) {
            stop.Consume();
            return kExitOk;
        }
        platform::DebugMessage message;
        if (viewer.Receive(message, 0)) {
            const std::string text = message.Utf8();
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int RunDebugView() {
    platform::DebugOutputListener viewer;
    switch (viewer.Bind()) {
    case platform::DebugOutputListener::BindResult::Bound: return ViewUntilStopped(viewer);
    case platform::DebugOutputListener::BindResult::AnotherViewerIsLive:
        return Failure("debugview: another viewer is already running");
    case platform::DebugOutputListener::BindResult::Failed: break;
    }
    return Failure("debugview: cannot listen on " + platform::DebugOutputSocketPath());
}

}  // namespace tarnwick::host
