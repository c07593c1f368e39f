// Where the host finds the plugin and the settings files it works with.
#pragma once

#include <string>

namespace tarnwick::host {

// The folder of this program.
std::string ProgramFolder();

// Tarnwick.wdx64 beside this program (a build folder) or in the package's
// library folder relative to it (/usr/bin/tarnwick and
// /usr/lib/<multiarch>/tarnwick/Tarnwick.wdx64).
std::string DefaultPluginPath();

// wdx.ini in the platform's configuration folder, where the registry file
// lives too (empty when no home folder is known).
std::string DefaultSettingsFile();

}  // namespace tarnwick::host
