#include "platform/starter_ties.h"

#include <unistd.h>

#include "platform/unique_fd.h"
#include "syscalls.h"

namespace platform {

void LetGoOfTheStarter(bool keepStandardStreams) {
    // The root folder is always there; staying put would be no worse.
    [[maybe_unused]] const int moved = sys::Chdir("/");
    // Fails only on kernels older than 5.9, where what was inherited stays open.
    sys::CloseRange(3, ~0U, 0);
    if (keepStandardStreams) {
        return;
    }
    UniqueFd null(sys::Open("/dev/null", O_RDWR));
    if (!null.Valid()) {
        return;
    }
    for (int stream = 0; stream < 3; ++stream) {
        // A stream that cannot be replaced stays as the starter left it;
        // writing to a closed end only fails, as SIGPIPE is ignored.
        if (stream != null.Get()) {
            sys::Dup2(null.Get(), stream);
        }
    }
    if (null.Get() <= 2) {
        // It took the place of a standard stream that was closed, and stays.
        [[maybe_unused]] const int stream = null.Release();
    }
}

}  // namespace platform
