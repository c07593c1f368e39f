/*
 * Collects a folder's items in one pass, all or nothing: an error midway discards those already
 * gathered.
 */
#include "platform/folder_listing.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::optional<std::vector<FolderItem>> ListFolder(const std::string& path, std::string& error) {
    std::vector<FolderItem> items;
    std::error_code failure;
    for (std::filesystem::directory_iterator it(path, failure), end; !failure && it != end; it.increment(failure)) {
        // Kept apart from failure: an item whose kind cannot be read counts as no folder.
        std::error_code kindError;
        items.push_back({it->path().filename().string(), it->is_directory(kindError)});
    }
    if (failure) {
        error = failure.message();
        return std::nullopt;
    }
    return items;
}

}  // namespace platform
