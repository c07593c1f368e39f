// The commands of the command-line host. Each returns the process exit code:
// 0 success, 1 a failure of the work itself, 2 a usage error.
#pragma once

#include <string>
#include <vector>

#include "host/report.h"

namespace tarnwick::host {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct GlobalOptions {
    std::string pluginPath;
    std::string settingsFile;
    // Whether the command line named them, or they are the defaults.
    bool pluginNamed = false;
    bool settingsNamed = false;
};

// The one way every command reports a failure ("tarnwick: MESSAGE") or a
// usage error (the message and where to find the usage); both return the
// exit code to leave with.
int Failure(const std::string& message);
int UsageError(const std::string& message);

int ListCommand(const GlobalOptions& options, const std::string& folder, Format format);
int GetCommand(const GlobalOptions& options, const std::string& file, const std::vector<std::string>& fieldNames,
               Format format);
int FieldsCommand(const GlobalOptions& options, Format format);
int InvalidateCommand();

}  // namespace tarnwick::host
