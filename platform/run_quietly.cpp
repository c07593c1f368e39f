/*
 * Runs a program with its output and errors discarded and gives its exit code, and finds a program
 * by name in PATH. RunQuietly blocks until the child ends.
 */
#include "platform/run_quietly.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/file_facts.h"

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
    // A signal can interrupt the wait while the child still runs; stopping then would lose the
    // exit code and leave the child unreaped.
    while ((waited = sys::Waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and gives nothing; one that exits with 3 gives
    // 3.
    if (waited != child || !WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

std::string ProgramInPath(const std::string& name) {
    const char* folders = std::getenv("PATH");
    if (name.empty() || name.find('/') != std::string::npos || folders == nullptr) {
        return {};
    }
    std::string_view rest(folders);
    while (!rest.empty()) {
        const std::size_t end = rest.find(':');
        const std::string_view folder = rest.substr(0, end);
        // "/bin:/usr/bin" leaves "/usr/bin" after the first pass, and the last entry leaves
        // nothing, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // An empty entry would mean the current folder, which is nobody's choice of tool.
        if (folder.empty()) {
            continue;
        }
        const std::string candidate = std::string(folder) + "/" + name;
        const auto facts = ReadFileFacts(candidate, Links::Follow);
        // Folders usually carry execute permission too, so they are ruled out separately.
        if (facts && !facts->folder && MayAccess(candidate, {.execute = true})) {
            return candidate;
        }
    }
    return {};
}

}  // namespace platform
