// Running another program to learn only whether it works: its output is
// thrown away and its exit code is all that comes back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Runs `program` (a path, not looked up in PATH) with `arguments` and this
// process's environment, its standard output and error going nowhere, and
// waits for it to end. Its exit code, or nothing when it could not start or
// was ended by a signal.
std::optional<int> RunQuietly(const std::string& program, const std::vector<std::string>& arguments);

// The path of the program called `name` in the first folder of $PATH that
// holds an executable file of that name; empty when none does. For tools
// the user installed (svn, svnadmin), which RunQuietly does not look for.
std::string ProgramInPath(const std::string& name);

}  // namespace platform
