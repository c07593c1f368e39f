// File names as the host keeps them: UTF-8 text, whatever the system's own
// form (bytes on POSIX, UTF-16 on Windows), converted exactly both ways.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::host {

std::filesystem::path PathOf(std::string_view text);
std::string TextOf(const std::filesystem::path& path);

}  // namespace tarnwick::host
