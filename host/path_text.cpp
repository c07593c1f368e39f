/*
 * Goes through std::u8string both ways, since plain char would be read in the system's own narrow
 * encoding.
 */
#include "host/path_text.h"

namespace tarnwick::host {

std::filesystem::path PathOf(std::string_view text) { return std::u8string(text.begin(), text.end()); }

std::string TextOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tarnwick::host
