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

int DoubleCommanderInstall(const GlobalOptions& options, const DoubleCommanderOptions& doubleCommander);
int DoubleCommanderUninstall(const GlobalOptions& options, const DoubleCommanderOptions& doubleCommander);

}  // namespace tarnwick::host
