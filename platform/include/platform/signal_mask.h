// A thread's set of blocked signals, kept to be put back.
#pragma once

#include <signal.h>

namespace platform {

using SignalMask = sigset_t;

}  // namespace platform
