// "tarnwick doublecmd install|uninstall": puts the plugin and the status
// cache program in one folder and registers them in Double Commander's
// configuration, with a column set that shows the six columns.
#pragma once

#include <optional>
#include <string>

#include "host/commands.h"

namespace tarnwick::host {

struct DoubleCommanderOptions {
    std::string configDir;  // empty: where Double Commander keeps it
};

// Double Commander's own folder for doublecmd.xml: ~/.config/doublecmd of the
// user's home in the password database (it reads neither $HOME nor
// $XDG_CONFIG_HOME).
std::string DoubleCommanderConfigDir();

// Which plugin file Double Commander loads for the column set's columns: it
// finds a column's plugin by name, so the first one registered as Tarnwick.
struct DoubleCommanderRegistration {
    enum class State { NoConfiguration, Unreadable, Read };
    State state = State::Read;
    std::string configFile;  // doublecmd.xml in the folder asked about
    std::string pluginPath;  // as registered; empty when none is
    std::string error;       // why the file could not be read
};

// Reads `configDir`'s doublecmd.xml and changes nothing.
DoubleCommanderRegistration RegisteredPlugin(const std::string& configDir);

int DoubleCommanderInstall(const GlobalOptions& options, const DoubleCommanderOptions& doubleCommander);
int DoubleCommanderUninstall(const GlobalOptions& options, const DoubleCommanderOptions& doubleCommander);

}  // namespace tarnwick::host
