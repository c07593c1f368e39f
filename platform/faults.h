// The fault table that every system call of the layer and every Windows
// function it provides consults first (see platform/testing.h), but for the
// few that platform/syscalls.h lists with the reason why not.
#pragma once

#include <cstddef>
#include <limits>

#include "platform/testing.h"
#include "platform/windows.h"

namespace platform {

using testing::Api;
using testing::Syscall;

// What the table says about one call that is about to be made.
struct Verdict {
    int error = 0;                                              // non-zero: fail with it
    std::size_t cap = std::numeric_limits<std::size_t>::max();  // most bytes the call may move
};

// Counts the call, runs a test's action for it, and tells whether it fails.
// Allocates nothing and takes no lock while no test has faults in place.
Verdict ConsultFaults(Syscall call);

// True when a test asked `call` to fail; the last error is then already set.
// The Windows functions of the layer check this first, and only the outer
// one: a function that uses another one of them calls what lies beneath it,
// so a fault meant for one never shows up in another.
bool InjectedFailure(Api call);

// The integrity level a test forced, or 0 for the real answer.
DWORD ForcedIntegrityLevel();

}  // namespace platform
