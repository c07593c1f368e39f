/*
 * Parses the kernel's number from procfs; an unopened file fails the same extraction test as
 * malformed text.
 */
#include "platform/folder_watch_limit.h"

#include <fstream>

namespace platform {

std::optional<std::size_t> FolderWatchLimit() {
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    std::size_t limit = 0;
    if (!(in >> limit)) {
        return std::nullopt;
    }
    return limit;
}

}  // namespace platform
