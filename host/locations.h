// Where the host finds the plugin and the settings files it works with.
#pragma once

#include <string>

namespace tarnwick::host {

// Tarnwick.wdx64 beside this program (a build folder, a Windows installation)
// or in the package's library folder relative to it (/usr/bin/tarnwick and
// /usr/lib/<multiarch>/tarnwick/Tarnwick.wdx64).
std::string DefaultPluginPath();

// wdx.ini in the user's Tarnwick settings folder, where the registry file
// lives too on POSIX (empty when no such folder is known).
std::string DefaultSettingsFile();

}  // namespace tarnwick::host
