// The programs this user runs at the moment, as the system lists them.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct RunningProgram {
    std::vector<std::string> commandLine;  // the program as started, then its arguments
    std::string folder;                    // its current folder; empty when it cannot be read
    bool operator==(const RunningProgram&) const = default;
};

// This user's processes whose program is called `name` (its file name, cut
// to the system's limit for it: 15 bytes on Linux).
std::vector<RunningProgram> ProgramsRunning(const std::string& name);

}  // namespace platform
