#include "process_state.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "syscalls.h"

namespace platform {

// /proc/PID/stat reads "PID (NAME) STATE ..."; the name may hold spaces and
// parentheses itself, so the state follows the last closing parenthesis.
ProcessState StateOfProcess(pid_t process) {
    if (process <= 0) {
        return ProcessState::Running;
    }
    const std::string path = "/proc/" + std::to_string(process) + "/stat";
    const UniqueFd stat(sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat.Valid()) {
        return errno == ENOENT || errno == ESRCH ? ProcessState::Ended : ProcessState::Running;
    }
    char text[512];
    const ssize_t got = sys::Read(stat.Get(), text, sizeof text);
    if (got <= 0) {
        // A process reaped since the file was opened can no longer be read.
        return got < 0 && errno == ESRCH ? ProcessState::Ended : ProcessState::Running;
    }
    const std::string_view fields(text, static_cast<std::size_t>(got));
    const std::size_t nameEnd = fields.rfind(')');
    if (nameEnd == std::string_view::npos || nameEnd + 2 >= fields.size()) {
        return ProcessState::Running;
    }
    switch (fields[nameEnd + 2]) {
    case 'T':
    case 't': return ProcessState::Stopped;
    case 'Z':
    case 'X': return ProcessState::Ended;
    default: return ProcessState::Running;
    }
}

}  // namespace platform
