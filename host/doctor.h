// "tarnwick doctor": checks what the plugin needs to fill its columns and
// says, one line each, what is well and what to do about what is not.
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

// Every check in order. Advice never fails the run; a problem is something
// that leaves cells blank or wrong.
std::vector<Finding> Examine(const GlobalOptions& options);

int DoctorCommand(const GlobalOptions& options);

}  // namespace tarnwick::host
