// TortoiseSVN settings and the working-copy check, with timed caching.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tarnwick {

class ShellCache {
public:
    ShellCache();
    ~ShellCache();
    ShellCache(const ShellCache&) = delete;
    ShellCache& operator=(const ShellCache&) = delete;

    std::uint32_t ReadBlockStatus();
    // `path` is the item's Windows form; true when the item's folder is in a working copy.
    bool IsVersionedFolder(std::u16string_view path, bool isFolder);

    // (private members defined by the settings subsystem)
};

ShellCache& GetShellCache();

}  // namespace tarnwick
