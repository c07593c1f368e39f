// The in-process folder status cache: author, repository-relative path and
// lock owner of the items of the last walked folder.
#pragma once

#include <cstdint>

namespace tarnwick {

class CWorkingCopyPath;

struct FolderStatusEntry {
    std::int32_t status;
    const char* author;
    const char* shortUrl;
    const char* lockOwner;
};

class SVNFolderStatus {
public:
    SVNFolderStatus();
    ~SVNFolderStatus();
    SVNFolderStatus(const SVNFolderStatus&) = delete;
    SVNFolderStatus& operator=(const SVNFolderStatus&) = delete;

    const FolderStatusEntry& GetItemEntry(CWorkingCopyPath& path, bool isFolder);

    // (the rest is defined by the status subsystem)
};

}  // namespace tarnwick
