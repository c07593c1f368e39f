// What the layer can tell of another process from /proc: whether it can run
// at all. A peer that cannot run will never answer, however long one waits.
#pragma once

#include <sys/types.h>

namespace platform {

enum class ProcessState {
    Running,  // also when the process cannot be looked at
    Stopped,  // by SIGSTOP, a terminal's Ctrl+Z or a debugger, until continued
    Ended,    // gone, or ended and not yet reaped
};

ProcessState StateOfProcess(pid_t process);

}  // namespace platform
