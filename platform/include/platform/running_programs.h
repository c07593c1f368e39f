// The programs this user runs at the moment, as the system lists them.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The command lines (the program as started, then its arguments) of this
// user's processes whose program is called `name` (its file name, cut to
// the system's limit for it: 15 bytes on Linux).
std::vector<std::vector<std::string>> CommandLinesOf(const std::string& name);

}  // namespace platform
