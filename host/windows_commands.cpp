// On Windows the file manager is set up by its own dialogs and a debug trace
// goes to the system's debugger, so the host adds no commands of its own.
#include "host/platform_commands.h"

namespace tarnwick::host {

const char* const kPluginPathHelp = "the plugin to load (default: Tarnwick.wdx64 beside tarnwick.exe)";
const char* const kSettingsFileHelp = "the settings file handed to the plugin (default: %APPDATA%\\tarnwick\\wdx.ini)";

std::vector<PlatformCommand> AddPlatformCommands(CLI::App&) { return {}; }

// Windows sends no signal for a closed pipe: the write fails, and that is all.
void LetTheOutputCloseQuietly() {}

}  // namespace tarnwick::host
