// tarnwick: a command-line host for the Tarnwick content plugin. It loads the
// plugin as a file manager does and shows its Subversion columns.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/debugview.h"

namespace {

using namespace tarnwick::host;

constexpr const char* kUsage =
    "usage: tarnwick [--plugin PATH] [--ini PATH] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  list [DIR]          the Subversion columns of every item in DIR\n"
    "  get FILE [FIELD...] the columns of one item\n"
    "  fields              the plugin's columns and their type codes\n"
    "  debugview           print the plugin's debug trace as it arrives\n"
    "  invalidate          tell running plugins that working copies changed\n"
    "\n"
    "Options:\n"
    "  --plugin PATH  the plugin to load (default: Tarnwick.wdx64 beside this program)\n"
    "  --ini PATH     the settings file handed to the plugin\n"
    "                 (default: ${XDG_CONFIG_HOME:-~/.config}/tarnwick/wdx.ini)\n"
    "  --help         this text; 'tarnwick COMMAND --help' explains a command\n";

std::string DefaultPluginPath() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : self.parent_path()) / "Tarnwick.wdx64";
}

std::string DefaultSettingsFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config == '/') {
        return std::string(config) + "/tarnwick/wdx.ini";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/tarnwick/wdx.ini";
}

int Usage(const std::string& message) {
    std::cerr << "tarnwick: " << message << "\n\n" << kUsage;
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    GlobalOptions options{DefaultPluginPath(), DefaultSettingsFile()};
    int next = 1;
    for (; next < argc; ++next) {
        const std::string argument = argv[next];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return kExitOk;
        }
        if (argument == "--plugin" || argument == "--ini") {
            if (next + 1 == argc) {
                return Usage(argument + " needs a path");
            }
            (argument == "--plugin" ? options.pluginPath : options.settingsFile) = argv[++next];
        } else if (!argument.empty() && argument[0] == '-') {
            return Usage("unknown option '" + argument + "'");
        } else {
            break;
        }
    }
    if (next == argc) {
        return Usage("no command given");
    }
    const std::string command = argv[next];
    const Arguments arguments(argv + next + 1, argv + argc);
    if (command == "list") {
        return ListCommand(options, arguments);
    }
    if (command == "get") {
        return GetCommand(options, arguments);
    }
    if (command == "fields") {
        return FieldsCommand(options, arguments);
    }
    if (command == "invalidate") {
        return InvalidateCommand(arguments);
    }
    if (command == "debugview") {
        return RunDebugView(argc - next, argv + next);
    }
    if (command == "help") {
        std::cout << kUsage;
        return kExitOk;
    }
    return Usage("unknown command '" + command + "'");
}
