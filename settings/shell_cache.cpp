/*
 * Answers two questions from timed caches: the BlockStatus registry value and whether an item's
 * folder lies in a working copy. The first relies on an atomic timestamp and takes no lock of its
 * own here; the second keeps a map guarded by a critical section that is released while the disk
 * is queried. One global instance serves the callers of GetShellCache.
 */
#include "settings/shell_cache.h"

#include "paths/working_copy_path.h"
#include "platform/critical_section_lock.h"

namespace tarnwick {
namespace {

constexpr std::uint64_t kBlockStatusRefreshMs = 2000;
constexpr std::uint64_t kVersionedFolderLifetimeMs = 10000;

// Every file of a folder shares the folder's answer; a folder has its own.
std::u16string_view FolderKey(std::u16string_view path, bool isFolder) {
    if (!isFolder) {
        if (const auto slash = path.rfind(u'\\'); slash != std::u16string_view::npos) {
            // The backslash is cut too: "C:\wc\a.txt" gives "C:\wc", and a file in a drive's root,
            // "G:\a.txt", gives "G:".
            return path.substr(0, slash);
        }
    }
    return path;
}

ShellCache g_shellCache;

}  // namespace

ShellCache::ShellCache()
    : m_blockStatus(u"Software\\TortoiseSVN\\BlockStatus", 0), m_blockStatusRefreshed(GetTickCount64()) {
    InitializeCriticalSectionEx(&m_versionedFoldersLock, 0, 0);
}

ShellCache::~ShellCache() { DeleteCriticalSection(&m_versionedFoldersLock); }

std::uint32_t ShellCache::ReadBlockStatus() {
    if (GetTickCount64() - m_blockStatusRefreshed.load() > kBlockStatusRefreshMs) {
        // Stamped before the read, so threads arriving during Refresh see a recent time and use
        // the cached value instead of reading again.
        m_blockStatusRefreshed.store(GetTickCount64());
        m_blockStatus.Refresh();
    }
    return m_blockStatus.Value();
}

bool ShellCache::IsVersionedFolder(std::u16string_view path, bool isFolder) {
    const std::u16string key(FolderKey(path, isFolder));
    {
        const platform::CriticalSectionLock lock(m_versionedFoldersLock);
        const auto found = m_versionedFolders.find(key);
        if (found != m_versionedFolders.end() &&
            GetTickCount64() - found->second.checkedAt < kVersionedFolderLifetimeMs) {
            return found->second.isVersioned;
        }
    }
    // The query may take a while; other threads keep answering meanwhile.
    CWorkingCopyPath folder;
    folder.SetFromWindowsForm(std::u16string_view(key));
    const bool isVersioned = folder.IsInWorkingCopy();
    const VersionedFolderEntry entry{isVersioned, GetTickCount64()};
    const platform::CriticalSectionLock lock(m_versionedFoldersLock);
    // The key may exist already, expired or stored by another thread that asked meanwhile; the
    // later answer replaces it.
    m_versionedFolders.insert_or_assign(key, entry);
    return isVersioned;
}

ShellCache& GetShellCache() { return g_shellCache; }

}  // namespace tarnwick
