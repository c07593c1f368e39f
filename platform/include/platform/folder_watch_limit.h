// How many folders one user's programs may watch for changes together.
#pragma once

#include <cstddef>
#include <optional>

namespace platform {

// The system's limit (inotify watches per user on Linux); nothing when it
// cannot be read.
std::optional<std::size_t> FolderWatchLimit();

}  // namespace platform
