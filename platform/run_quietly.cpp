#include "platform/run_quietly.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "spawn_actions.h"
#include "syscalls.h"

namespace platform {

std::optional<int> RunQuietly(const std::string& program, const std::vector<std::string>& arguments) {
    SpawnActions actions;
    if (!actions.OutputToNowhere() || !actions.ErrorsToNowhere()) {
        return std::nullopt;
    }
    const pid_t child = Spawn(program, arguments, actions);
    if (child == 0) {
        return std::nullopt;
    }
    int status = 0;
    pid_t waited = 0;
    while ((waited = sys::Waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child || !WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

}  // namespace platform
