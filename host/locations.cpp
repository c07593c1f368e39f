/*
 * Works out default paths from the program's own folder and the user's settings folder. Finding no
 * plugin is no error here: DefaultPluginPath then returns the path beside the program.
 */
#include "host/locations.h"

#include <filesystem>

#include "host/path_text.h"
#include "platform/program.h"

namespace tarnwick::host {

namespace fs = std::filesystem;

std::string DefaultPluginPath() {
    const fs::path folder = PathOf(platform::ProgramFolder());
    const fs::path beside = folder / "Tarnwick.wdx64";
    // With an error code, exists does not throw; a failed lookup counts as not found.
    std::error_code error;
    if (fs::exists(beside, error)) {
        return TextOf(beside);
    }
    const fs::path packaged = (folder / TARNWICK_PACKAGED_PLUGIN_FOLDER / "Tarnwick.wdx64").lexically_normal();
    return TextOf(fs::exists(packaged, error) ? packaged : beside);
}

std::string DefaultSettingsFile() {
    const std::string folder = platform::UserSettingsFolder();
    return folder.empty() ? std::string() : TextOf(PathOf(folder) / "wdx.ini");
}

}  // namespace tarnwick::host
