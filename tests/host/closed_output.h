// A command run with its standard output going to a reader that has already
// stopped reading, as `tarnwick list | head` leaves it once head has its
// lines.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::test {

// The command line that runs `argv` so: its standard output is a pipe whose
// reader is gone before it starts; its standard error, then "status N" with
// its exit status, come out on the standard output of the whole.
inline std::vector<std::string> WithClosedOutput(const std::vector<std::string>& argv) {
    std::vector<std::string> command{
        "bash", "-c",
        "sync=$(mktemp -u) && mkfifo \"$sync\" || exit 1\n"
        "exec 3>&1\n"
        "{ read -r _ < \"$sync\"; \"$@\" 2>&3; echo \"status $?\" >&3; } | { exec 0<&-; echo closed > \"$sync\"; }\n"
        "rm -f \"$sync\"\n",
        "closed-output"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

}  // namespace tarnwick::test
