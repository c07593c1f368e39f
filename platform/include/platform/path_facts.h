// What the file system says a path names: its real name and its kind. Names
// are UTF-8 with '/' between parts, on Windows too, where they begin with
// the drive ("C:/...").
#pragma once

#include <optional>
#include <string>

namespace platform {

// `path` with every link in it resolved, as an absolute name; nothing when
// it cannot be resolved (a part is missing or may not be searched).
std::optional<std::string> RealPath(const std::string& path);

// Links are followed by both; false when the path cannot be read.
bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);

}  // namespace platform
