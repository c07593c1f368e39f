#include "statuscache/starter_ties.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::statuscache {

void LetGoOfTheStarter(bool keepStandardStreams) {
    // The root folder is always there; staying put would be no worse.
    [[maybe_unused]] const int moved = chdir("/");
    close_range(3, ~0U, 0);
    if (keepStandardStreams) {
        return;
    }
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        return;
    }
    for (int stream = 0; stream < 3; ++stream) {
        if (stream != null) {
            dup2(null, stream);
        }
    }
    if (null > 2) {
        close(null);
    }
}

}  // namespace tarnwick::statuscache
