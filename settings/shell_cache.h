// TortoiseSVN settings and the working-copy check, with timed caching.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/windows.h"
#include "settings/registry_value.h"

namespace tarnwick {

class ShellCache {
public:
    ShellCache();
    ~ShellCache();
    ShellCache(const ShellCache&) = delete;
    ShellCache& operator=(const ShellCache&) = delete;

    // BlockStatus, read at the first call and then at most once per 2000 ms.
    std::uint32_t ReadBlockStatus();
    // `path` is the item's Windows form; true when the item's folder is in a
    // working copy. Answers are kept per folder for 10 000 ms.
    bool IsVersionedFolder(std::u16string_view path, bool isFolder);

private:
    struct VersionedFolderEntry {
        bool isVersioned;
        std::uint64_t checkedAt;
    };

    CRegDWORDCommon m_blockStatus;
    std::atomic<std::uint64_t> m_blockStatusRefreshed;
    // Keyed by the folder text exactly: case-sensitive, no normalisation.
    std::map<std::u16string, VersionedFolderEntry> m_versionedFolders;
    CRITICAL_SECTION m_versionedFoldersLock;
};

// The process-wide instance, constructed when the library is loaded.
ShellCache& GetShellCache();

}  // namespace tarnwick
