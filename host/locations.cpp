#include "host/locations.h"

#include <filesystem>

#include "platform/posix.h"

namespace tarnwick::host {

namespace fs = std::filesystem;

std::string ProgramFolder() {
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

std::string DefaultPluginPath() {
    const fs::path folder = ProgramFolder();
    const fs::path beside = folder / "Tarnwick.wdx64";
    std::error_code error;
    if (fs::exists(beside, error)) {
        return beside.string();
    }
    const fs::path packaged = (folder / TARNWICK_PACKAGED_PLUGIN_FOLDER / "Tarnwick.wdx64").lexically_normal();
    return fs::exists(packaged, error) ? packaged.string() : beside.string();
}

std::string DefaultSettingsFile() {
    const std::string folder = platform::ConfigFolder();
    return folder.empty() ? std::string() : folder + "/wdx.ini";
}

}  // namespace tarnwick::host
