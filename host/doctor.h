// "tarnwick doctor": checks what the plugin needs to fill its columns and
// says, one line each, what is well and what to do about what is not. It
// checks the copy Double Commander loads unless told which, and changes
// nothing: the status cache program it tries runs in a runtime folder of its
// own and ends with the check.
#pragma once

#include <string>
#include <vector>

#include "host/commands.h"

namespace tarnwick::host {

struct Finding {
    enum class Level { Ok, Advice, Problem };
    Level level;
    std::string text;
};

struct DoctorOptions {
    std::string configDir;  // Double Commander's; empty: where it keeps it
};

// Every check in order. Advice never fails the run; a problem is something
// that leaves cells blank or wrong.
std::vector<Finding> Examine(const GlobalOptions& options, const DoctorOptions& doctor);

int DoctorCommand(const GlobalOptions& options, const DoctorOptions& doctor);

}  // namespace tarnwick::host
