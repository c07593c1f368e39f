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

}  // namespace platform
