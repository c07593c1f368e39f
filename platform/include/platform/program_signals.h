// How a long-running program takes signals: a peer that went does not end
// it, a termination request is read in order by its loop, and worker
// threads take none.
#pragma once

#include "platform/signal_mask.h"

#include "platform/signal_descriptor.h"

namespace platform {

// Writing to a connection whose peer went then fails (EPIPE) instead of
// ending the process with SIGPIPE.
void IgnoreBrokenPipes();

// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP), read from
// a descriptor.
SignalDescriptor TerminationSignals();

// Blocks every signal in the calling thread while it lives; threads started
// meanwhile keep that mask for good. The previous mask comes back afterwards.
class AllSignalsBlocked {
public:
    AllSignalsBlocked();
    ~AllSignalsBlocked();
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    SignalMask m_previous{};
};

}  // namespace platform
