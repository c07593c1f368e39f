/*
 * Binds a listener to the debug-output socket and copies each message to standard output until
 * told to stop. RunDebugView turns the result of Bind into an exit code or hands the bound
 * listener to ViewUntilStopped, which waits, receives and writes in one loop.
 */
#include "host/debugview.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/commands.h"
#include "platform/debug_output.h"
#include "platform/stop_signals.h"

namespace tarnwick::host {
namespace {

int ViewUntilStopped(platform::DebugOutputListener& viewer) {
    platform::StopSignals stop;
    if (!stop.Valid()) {
        return Failure("debugview: " + stop.Error());
    }
    std::fprintf(stderr, "tarnwick debugview: listening on %s (Ctrl+C ends)\n",
                 platform::DebugOutputSocketPath().c_str());
    for (;;) {
        // Waits for a stop signal and the listener together. The break for Readable leaves only
        // the switch and goes on to Receive.
        switch (stop.WaitReadable(viewer.Descriptor())) {
        case platform::StopSignals::Wake::Stop: return kExitOk;
        case platform::StopSignals::Wake::Failed: return Failure("debugview: " + stop.Error());
        case platform::StopSignals::Wake::Readable: break;
        }
        platform::DebugMessage message;
        // When Receive yields nothing, the loop simply waits again.
        if (viewer.Receive(message, 0)) {
            const std::string text = message.Utf8();
            // Flushing after each message shows it at once even through a pipe, and brings a write
            // error to light here.
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
                // A reader that stopped reading (`| head`) has all it wanted.
                return errno == EPIPE
                           ? kExitOk
                           : Failure("debugview: cannot write the trace: " + std::string(std::strerror(errno)));
            }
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
