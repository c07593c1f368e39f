/*
 * Finds this user's processes with a given program name by walking /proc, and collects the command
 * line and current folder of each match. Processes can end during the walk, so a match may come
 * back with empty parts.
 */
#include "platform/running_programs.h"

#include <filesystem>
#include <fstream>

#include "platform/file_facts.h"
#include "platform/user_account.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A process's folder belongs to the user it runs as.
bool OfThisUser(const fs::path& process) {
    const auto facts = ReadFileFacts(process, Links::Follow);
    return facts && facts->owner == UserId();
}

std::vector<std::string> CommandLine(const fs::path& process) {
    std::ifstream file(process / "cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    // Arguments end in a zero byte, so "ls", 0, "-l", 0 gives two entries, and an empty argument
    // keeps its place.
    for (std::string argument; std::getline(file, argument, '\0');) {
        arguments.push_back(argument);
    }
    return arguments;
}

// A relative path in its arguments means a path from there.
std::string CurrentFolder(const fs::path& process) {
    std::error_code error;
    const fs::path folder = fs::read_symlink(process / "cwd", error);
    return error ? std::string() : folder.string();
}

}  // namespace

std::vector<RunningProgram> ProgramsRunning(const std::string& name) {
    std::vector<RunningProgram> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename();
        // Names such as "self" and "meminfo" also stand in /proc; processes have names of digits
        // alone.
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream comm(it->path() / "comm");
        std::string program;
        // Linux keeps at most 15 characters of a program's name in comm, so a longer `name`
        // matches no program.
        if (std::getline(comm, program) && program == name && OfThisUser(it->path())) {
            found.push_back({CommandLine(it->path()), CurrentFolder(it->path())});
        }
    }
    return found;
}

}  // namespace platform
