// Free path and URL functions: URL escaping, the plugin's own file and folder.
#pragma once

#include <string>
#include <string_view>

#include "platform/windows.h"

namespace tarnwick {

std::string EscapeUrl(std::string_view url);
std::u16string ModuleFilePath(HMODULE module);
std::u16string ModuleFolder(HMODULE module);  // ends in a backslash, or empty
std::u16string CanonicalLongPath(std::u16string_view path);

}  // namespace tarnwick
