// Windows' threads block no signals; the mask that POSIX keeps is nothing
// to keep there.
#pragma once

#include <signal.h>

namespace platform {

struct SignalMask {};

}  // namespace platform
