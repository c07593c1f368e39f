#include "status/folder_status.h"

#include <svn_wc.h>

#include "platform/windows.h"
#include "settings/debug_trace.h"
#include "settings/shell_cache.h"

namespace tarnwick {
namespace {

constexpr std::size_t kEntriesPerLifetimeStep = 200;
constexpr std::uint64_t kLifetimeStepMs = 2000;
constexpr std::size_t kUsualPathLength = 260;

}  // namespace

SVNFolderStatus::SVNFolderStatus(int walkBusyTimeoutMs)
    : m_walkBusyTimeoutMs(walkBusyTimeoutMs),
      m_noStatusEntry{svn_wc_status_none, m_emptyText, m_emptyText, m_emptyText},
      m_folderSelfEntry{} {
    // The pools exist only now, so their empty texts can be taken.
    m_folderSelfEntry = EmptyEntry();
    m_lookupKey.reserve(kUsualPathLength);
    // Named, so an event that another process made is opened, not made anew.
    m_invalidationEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent"));
    m_invalidations = platform::EventSetCount(m_invalidationEvent.Get());
    m_seenInvalidations = m_invalidations.Current();
}

SVNFolderStatus::~SVNFolderStatus() = default;

const FolderStatusEntry& SVNFolderStatus::GetItemEntry(CWorkingCopyPath& path, bool isFolder) {
    std::lock_guard<std::mutex> guard(m_lock);
    return LookUpOrWalk(path, isFolder);
}

const FolderStatusEntry& SVNFolderStatus::LookUpOrWalk(CWorkingCopyPath& path, bool isFolder) {
    const bool versioned = GetShellCache().IsVersionedFolder(path.WindowsForm(), isFolder);
    if (FolderStatusEntry* cached = GetCachedItem(path)) {
        // A folder its parent's walk saw as unversioned or as an external
        // but that lies in a working copy of its own: only a walk of the
        // folder itself knows its author and repository path, and asked for
        // first it would have been walked for itself anyway.
        const bool seenFromOutside =
            cached->status == svn_wc_status_unversioned || cached->status == svn_wc_status_external;
        if (seenFromOutside && isFolder && versioned) {
            return BuildCache(path, isFolder, true);
        }
        return *cached;
    }
    if (!versioned) {
        return m_noStatusEntry;
    }
    return BuildCache(path, isFolder, false);
}

FolderStatusEntry* SVNFolderStatus::GetCachedItem(CWorkingCopyPath& path) {
    // Walks store keys without the long-path prefix, so deep items are looked
    // up the same way; otherwise they would never be found.
    m_lookupKey = path.WindowsFormText();
    FolderStatusEntry* entry = nullptr;
    std::uint64_t builtAt = m_builtAt;
    CWorkingCopyPath requested(m_lookupKey);
    if (m_lastPath.SamePathAs(requested)) {
        GetDebugTrace().TraceW(u"SVNFolderStatus::GetCachedItem: fast cache hit for %s\n", path.WindowsForm());
        entry = m_lastEntry;
    } else if ((entry = FindItem(m_lookupKey)) != nullptr) {
        GetDebugTrace().TraceW(u"SVNFolderStatus::GetCachedItem: cache found for %s\n", path.WindowsForm());
        m_lastEntry = entry;
        m_lastPath = std::move(requested);
    } else if (WalkFailedFor(path)) {
        // Walking again would fail again: the failure answers as long as a
        // walk's entries would have.
        GetDebugTrace().TraceW(u"SVNFolderStatus::GetCachedItem: failed walk found for %s\n", path.WindowsForm());
        entry = &m_noStatusEntry;
        builtAt = m_failedWalkAt;
    }
    if (entry == nullptr) {
        return nullptr;
    }
    const std::uint64_t now = GetTickCount64();
    if (now >= builtAt && now - builtAt > CacheLifetime()) {
        GetDebugTrace().TraceA("SVNFolderStatus::GetCachedItem: Cache timed-out\n");
        ResetCache();
        return nullptr;
    }
    // Every process of the user that keeps a cache must see each signal, so
    // the cache follows how often the event was set and never consumes it.
    if (m_invalidations.Current() != m_seenInvalidations) {
        GetDebugTrace().TraceA("SVNFolderStatus::GetCachedItem: Cache invalidated\n");
        ResetCache();
        return nullptr;
    }
    return entry;
}

void SVNFolderStatus::ResetCache() {
    m_items.clear();
    m_lastEntry = nullptr;
    m_lastPath.Clear();
    m_failedWalkFolder.clear();
    // Signals up to now are answered by emptying; a walk that follows reads
    // the working copy as it is after them.
    m_seenInvalidations = m_invalidations.Current();
}

std::uint64_t SVNFolderStatus::CacheLifetime() const {
    const std::uint64_t steps = m_items.size() / kEntriesPerLifetimeStep;
    return (steps == 0 ? 1 : steps) * kLifetimeStepMs;
}

bool SVNFolderStatus::WalkFailedFor(CWorkingCopyPath& path) {
    return !m_failedWalkFolder.empty() && path.FolderOrSelf().WindowsFormText() == m_failedWalkFolder;
}

FolderStatusEntry* SVNFolderStatus::FindItem(const std::u16string& key) {
    const auto found = m_items.find(key);
    return found == m_items.end() ? nullptr : &found->second;
}

FolderStatusEntry SVNFolderStatus::EmptyEntry() const {
    return {svn_wc_status_none, m_authorPool.EmptyText(), m_urlPool.EmptyText(), m_ownerPool.EmptyText()};
}

}  // namespace tarnwick
