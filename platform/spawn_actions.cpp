/*
 * Collects the descriptor changes a child is to make, then starts the program with them through
 * posix_spawn. The steps run in the child in the order they were added, after which the program
 * takes over with the caller's environment.
 */
#include "spawn_actions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "syscalls.h"

extern char** environ;

namespace platform {

SpawnActions::SpawnActions() : m_made(posix_spawn_file_actions_init(&m_actions) == 0) {}

SpawnActions::~SpawnActions() {
    if (m_made) {
        posix_spawn_file_actions_destroy(&m_actions);
    }
}

bool SpawnActions::OutputToNowhere() {
    return m_made && posix_spawn_file_actions_addopen(&m_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0;
}

bool SpawnActions::ErrorsToNowhere() {
    return m_made && posix_spawn_file_actions_addopen(&m_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
}

// The copy made by dup2 stays open across exec even if descriptor itself is close-on-exec.
bool SpawnActions::ErrorsInto(int descriptor) {
    return m_made && posix_spawn_file_actions_adddup2(&m_actions, descriptor, STDERR_FILENO) == 0;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, const SpawnActions& actions) {
    // The program's path serves as argv[0] too. The pointers borrow from the caller's strings,
    // which outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (const int error = sys::PosixSpawn(&child, program.c_str(), actions.Get(), nullptr, argv.data(), environ);
        error != 0) {
        // posix_spawn returns its error number, so it is moved to errno here; 0 can mean failure
        // because no child has that id.
        errno = error;
        return 0;
    }
    return child;
}

}  // namespace platform
