#include "platform/program_signals.h"

#include <pthread.h>

namespace platform {

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

SignalDescriptor TerminationSignals() { return SignalDescriptor({SIGTERM, SIGINT, SIGHUP}); }

AllSignalsBlocked::AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    // pthread_sigmask fails only for an unknown first argument.
    pthread_sigmask(SIG_SETMASK, &all, &m_previous);
}

AllSignalsBlocked::~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

}  // namespace platform
