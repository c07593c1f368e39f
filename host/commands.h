// The commands of the command-line host. Each returns the process exit code:
// 0 success, 1 a failure of the work itself, 2 a usage error.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::host {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct GlobalOptions {
    std::string pluginPath;
    std::string settingsFile;
};

using Arguments = std::vector<std::string>;

int ListCommand(const GlobalOptions& options, const Arguments& arguments);
int GetCommand(const GlobalOptions& options, const Arguments& arguments);
int FieldsCommand(const GlobalOptions& options, const Arguments& arguments);
int InvalidateCommand(const Arguments& arguments);

}  // namespace tarnwick::host
