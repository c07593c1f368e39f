// The in-process folder status cache: author, repository-relative path and
// lock owner of the items of the last walked folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "paths/svn_raii.h"
#include "paths/working_copy_path.h"
#include "platform/event_set_count.h"
#include "platform/owned_handle.h"
#include "settings/working_copy_query.h"
#include "status/walk_result.h"

struct svn_client_ctx_t;

namespace tarnwick {

class SVNFolderStatus {
public:
    // `walkBusyTimeoutMs` bounds how long a walk waits for a working copy
    // whose database another program holds.
    explicit SVNFolderStatus(int walkBusyTimeoutMs = kWorkingCopyBusyTimeoutMs);
    ~SVNFolderStatus();
    SVNFolderStatus(const SVNFolderStatus&) = delete;
    SVNFolderStatus& operator=(const SVNFolderStatus&) = delete;

    // The entry of one item, walking its folder when the cache cannot answer.
    // The texts are only safe until the next request from any thread; callers
    // that share the cache between threads use WithItemEntry instead.
    const FolderStatusEntry& GetItemEntry(CWorkingCopyPath& path, bool isFolder);

    // Calls `use(entry)` with the item's entry while no other request can
    // replace the cache, so `use` may copy the texts it needs; returns what
    // `use` returns. A request that needs no walk never waits for one that
    // another thread runs.
    template <class F>
    auto WithItemEntry(CWorkingCopyPath& path, bool isFolder, F&& use) {
        using Result = std::invoke_result_t<F&, const FolderStatusEntry&>;
        if constexpr (std::is_void_v<Result>) {
            VisitItemEntry(path, isFolder, [&](const FolderStatusEntry& entry) { use(entry); });
        } else {
            std::optional<Result> result;
            VisitItemEntry(path, isFolder, [&](const FolderStatusEntry& entry) { result.emplace(use(entry)); });
            return std::move(*result);
        }
    }

    // The steps of a request. They take no lock: only the request itself
    // (or a single-threaded caller) may call them.
    const FolderStatusEntry* GetCachedItem(CWorkingCopyPath& path);
    void ResetCache();
    std::uint64_t CacheLifetime() const;
    const FolderStatusEntry& BuildCache(CWorkingCopyPath& path, bool isFolder, bool folderItself);

private:
    enum class WalkOutcome { NotWalked, Walked, Failed, FolderWalked };

    void VisitItemEntry(CWorkingCopyPath& path, bool isFolder,
                        const std::function<void(const FolderStatusEntry&)>& use);
    const FolderStatusEntry* AnswerWithoutWalk(CWorkingCopyPath& path, bool isFolder, bool versioned,
                                               bool& folderItself);
    bool WalksHeldBack() const;
    std::uint64_t StartWalk();
    WalkOutcome Walk(CWorkingCopyPath& path, bool isFolder, bool folderItself);
    WalkOutcome WalkItems(CWorkingCopyPath& path, svn_client_ctx_t* context, apr_pool_t* walkPool);
    void WalkFolderItself(CWorkingCopyPath& path, svn_client_ctx_t* context, apr_pool_t* walkPool);
    const FolderStatusEntry& TakeOver(CWorkingCopyPath& path, WalkOutcome outcome);
    void ForgetEntries();
    bool Signalled();
    bool WalkFailedFor(CWorkingCopyPath& path);
    void RememberFailedWalk(CWorkingCopyPath& folder);

    const int m_walkBusyTimeoutMs;
    const char m_emptyText[1] = {'\0'};
    const FolderStatusEntry m_noStatusEntry;
    // What the cache answers from, and what the walk in progress fills.
    std::unique_ptr<WalkResult> m_cached;
    std::unique_ptr<WalkResult> m_walking;
    std::uint64_t m_builtAt = 0;
    AprPool m_rootPool;
    std::u16string m_lookupKey;
    platform::OwnedHandle m_invalidationEvent{nullptr};
    // How often the event was set, and the count this cache last acted on.
    platform::EventSetCount m_invalidations;
    std::uint64_t m_seenInvalidations = 0;
    CWorkingCopyPath m_lastPath;
    const FolderStatusEntry* m_lastEntry = nullptr;
    // The folder whose item walk failed last, and when; empty when none.
    std::u16string m_failedWalkFolder;
    std::uint64_t m_failedWalkAt = 0;
    // How many invalidation signals lookups have acted on, and whether one
    // came while the library walked, after the walk had read what it changed.
    std::uint64_t m_signalsActedOn = 0;
    bool m_signalMissedByWalk = false;
    // Guards everything above but m_walking and m_rootPool, and is held
    // only for moments: never during a walk.
    std::mutex m_cacheLock;
    // One walk at a time: m_walking, the walks' pools and g_walkedFolder.
    std::mutex m_walkLock;
};

}  // namespace tarnwick
