// The items of a folder, as a host lists them: on Windows read with the
// system's own calls in the long form of the name ("\\?\C:\..."), as the C
// library's directory functions there fail for names beyond 260 characters
// and, worse, then read another folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FolderItem {
    std::string name;  // UTF-8
    bool folder = false;
};

// The items of the folder `path` (absolute, UTF-8), "." and ".." left out,
// in the system's order; nothing when it cannot be read, with `error`
// saying why.
std::optional<std::vector<FolderItem>> ListFolder(const std::string& path, std::string& error);

}  // namespace platform
