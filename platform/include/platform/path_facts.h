// What the file system says a path names: its real name and its kind. Names
// are UTF-8 with '/' between parts, on Windows too, where they begin with
// the drive ("C:/...").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// How many bytes at the start of `path` name its root, the separator after
// it included: 1 for "/" on Linux; on Windows 3 for a drive ("C:/") and the
// whole "//server/share/" for a share. 0 when `path` is not absolute.
std::size_t RootLength(std::string_view path);

// `path` with every link in it resolved, as an absolute name; nothing when
// it cannot be resolved (a part is missing or may not be searched).
std::optional<std::string> RealPath(const std::string& path);

// Links are followed by both; false when the path cannot be read.
bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);

}  // namespace platform
