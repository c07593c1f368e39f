#include "host/debugview.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/commands.h"
#include "platform/debug_output.h"
#include "platform/signal_descriptor.h"

namespace tarnwick::host {
namespace {

int ViewUntilStopped(platform::DebugOutputListener& viewer) {
    // Waiting for texts and for the end is one poll.
    platform::SignalDescriptor stop({SIGINT, SIGTERM});
    if (!stop.Valid()) {
        return Failure(std::string("debugview: signalfd: ") + std::strerror(errno));
    }
    std::fprintf(stderr, "tarnwick debugview: listening on %s (Ctrl+C ends)\n",
                 platform::DebugOutputSocketPath().c_str());
    for (;;) {
        pollfd waiting[2] = {{viewer.Descriptor(), POLLIN, 0}, {stop.Get(), POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0) {
            continue;  // EINTR from a signal we do not stop on
        }
        if (waiting[1].revents != 0) {
            stop.Take();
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
