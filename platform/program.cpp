/*
 * Answers small questions about the running process, such as where its executable lies and whether
 * its errors go to a terminal.
 */
#include "platform/program.h"

#include <unistd.h>

#include <filesystem>

#include "platform/posix.h"
#include "syscalls.h"

namespace platform {

std::vector<std::string> ProgramArguments::Read(int argc, char** argv) { return {argv, argv + argc}; }

std::string ProgramFolder() {
    std::error_code error;
    // The link names the executable itself, so /opt/a/tool gives /opt/a whatever the current
    // folder is.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

std::string UserSettingsFolder() { return ConfigFolder(); }

bool StandardErrorIsTerminal() { return sys::Isatty(STDERR_FILENO) == 1; }

}  // namespace platform
