#include "status/folder_status.h"

#include <svn_wc.h>

#include "platform/event_set_count.h"
#include "platform/windows.h"
#include "protocol/pipe_name.h"
#include "settings/debug_trace.h"
#include "settings/shell_cache.h"

namespace tarnwick {
namespace {

constexpr std::size_t kUsualPathLength = 260;

}  // namespace

SVNFolderStatus::SVNFolderStatus(int walkBusyTimeoutMs)
    : m_walkBusyTimeoutMs(walkBusyTimeoutMs),
      m_noStatusEntry{svn_wc_status_none, m_emptyText, m_emptyText, m_emptyText},
      m_cached(std::make_unique<WalkResult>()),
      m_walking(std::make_unique<WalkResult>()) {
    m_lookupKey.reserve(kUsualPathLength);
    // Named, so an event that another process made is opened, not made anew.
    m_invalidationEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, protocol::kInvalidationEventName));
    m_invalidations = platform::EventSetCount(m_invalidationEvent.Get(), protocol::kInvalidationEventName);
    m_seenInvalidations = m_invalidations.Current();
}

SVNFolderStatus::~SVNFolderStatus() = default;

const FolderStatusEntry& SVNFolderStatus::GetItemEntry(CWorkingCopyPath& path, bool isFolder) {
    const FolderStatusEntry* answer = &m_noStatusEntry;
    VisitItemEntry(path, isFolder, [&](const FolderStatusEntry& entry) { answer = &entry; });
    return *answer;
}

// The cache is locked only for lookups and for taking a walk's result over,
// never while the library walks: requests that the cache or the working-copy
// check can answer go on while a walk waits for a busy working copy.
void SVNFolderStatus::VisitItemEntry(CWorkingCopyPath& path, bool isFolder,
                                     const std::function<void(const FolderStatusEntry&)>& use) {
    // The check keeps its own lock, so a slow one holds up no other request.
    const bool versioned = GetShellCache().IsVersionedFolder(path.WindowsForm(), isFolder);
    bool folderItself = false;
    {
        const std::lock_guard<std::mutex> cache(m_cacheLock);
        if (const FolderStatusEntry* answer = AnswerWithoutWalk(path, isFolder, versioned, folderItself)) {
            use(*answer);
            return;
        }
    }
    const std::lock_guard<std::mutex> walk(m_walkLock);
    const bool heldBack = WalksHeldBack();
    std::uint64_t signalsBefore = 0;
    {
        const std::lock_guard<std::mutex> cache(m_cacheLock);
        // The walk this request waited for may have answered it.
        if (const FolderStatusEntry* answer = AnswerWithoutWalk(path, isFolder, versioned, folderItself)) {
            use(*answer);
            return;
        }
        if (heldBack) {
            use(m_noStatusEntry);
            return;
        }
        signalsBefore = StartWalk();
    }
    const WalkOutcome outcome = Walk(path, isFolder, folderItself);
    const std::lock_guard<std::mutex> cache(m_cacheLock);
    use(TakeOver(path, outcome));
    // A lookup spent a signal while the library walked, and the walk may
    // have read the working copy before that change: the next lookup that
    // finds the walk's entries acts on it again.
    m_signalMissedByWalk = m_signalsActedOn != signalsBefore;
}

// Null when the request needs a walk; `folderItself` then tells which.
const FolderStatusEntry* SVNFolderStatus::AnswerWithoutWalk(CWorkingCopyPath& path, bool isFolder, bool versioned,
                                                            bool& folderItself) {
    if (const FolderStatusEntry* cached = GetCachedItem(path)) {
        // A folder its parent's walk saw as unversioned or as an external
        // but that lies in a working copy of its own: only a walk of the
        // folder itself knows its author and repository path, and asked for
        // first it would have been walked for itself anyway.
        const bool seenFromOutside = cached->status == svn_wc_status_unversioned ||
                                     cached->status == svn_wc_status_external;
        folderItself = seenFromOutside && isFolder && versioned;
        return folderItself ? nullptr : cached;
    }
    folderItself = false;
    return versioned ? nullptr : &m_noStatusEntry;
}

const FolderStatusEntry* SVNFolderStatus::GetCachedItem(CWorkingCopyPath& path) {
    // Walks store keys without the long-path prefix, so deep items are looked
    // up the same way; otherwise they would never be found.
    m_lookupKey = path.WindowsFormText();
    const FolderStatusEntry* entry = nullptr;
    std::uint64_t builtAt = m_builtAt;
    CWorkingCopyPath requested(m_lookupKey);
    if (m_lastPath.SamePathAs(requested)) {
        GetDebugTrace().TraceW(u"SVNFolderStatus::GetCachedItem: fast cache hit for %s\n", path.WindowsForm());
        entry = m_lastEntry;
    } else if ((entry = m_cached->Find(m_lookupKey)) != nullptr) {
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
    if (Signalled()) {
        GetDebugTrace().TraceA("SVNFolderStatus::GetCachedItem: Cache invalidated\n");
        ResetCache();
        ++m_signalsActedOn;
        return nullptr;
    }
    return entry;
}

void SVNFolderStatus::ResetCache() {
    ForgetEntries();
    // Signals up to now are answered by emptying; a walk that follows reads
    // the working copy as it is after them.
    m_seenInvalidations = m_invalidations.Current();
}

// Empties the cache but leaves a pending signal for the next lookup.
void SVNFolderStatus::ForgetEntries() {
    m_cached->DropEntries();
    m_lastEntry = nullptr;
    m_lastPath.Clear();
    m_failedWalkFolder.clear();
    m_signalMissedByWalk = false;
}

// Whether a change was signalled that the cache has not acted on yet. Every
// process of the user that keeps a cache must see each signal, so the cache
// follows how often the event was set and never consumes it.
bool SVNFolderStatus::Signalled() {
    return std::exchange(m_signalMissedByWalk, false) || m_invalidations.Current() != m_seenInvalidations;
}

std::uint64_t SVNFolderStatus::CacheLifetime() const { return m_cached->Lifetime(); }

bool SVNFolderStatus::WalkFailedFor(CWorkingCopyPath& path) {
    return !m_failedWalkFolder.empty() && path.FolderOrSelf().WindowsFormText() == m_failedWalkFolder;
}

}  // namespace tarnwick
