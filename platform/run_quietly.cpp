#include "platform/run_quietly.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "syscalls.h"

extern char** environ;

namespace platform {
namespace {

// What the child does to its descriptors before the program runs; owns the
// list that posix_spawn reads.
class SpawnActions {
public:
    SpawnActions() : m_made(posix_spawn_file_actions_init(&m_actions) == 0) {}
    ~SpawnActions() {
        if (m_made) {
            posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // False when the list could not be made or grown.
    bool DiscardOutput() {
        return m_made && posix_spawn_file_actions_addopen(&m_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&m_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    }
    const posix_spawn_file_actions_t* Get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_made;
};

}  // namespace

std::optional<int> RunQuietly(const std::string& program, const std::vector<std::string>& arguments) {
    SpawnActions actions;
    if (!actions.DiscardOutput()) {
        return std::nullopt;
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (sys::PosixSpawn(&child, program.c_str(), actions.Get(), nullptr, argv.data(), environ) != 0) {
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
