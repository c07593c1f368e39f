// The in-process folder status cache: author, repository-relative path and
// lock owner of the items of the last walked folder.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "paths/working_copy_path.h"
#include "platform/event_set_count.h"
#include "status/owned_handle.h"
#include "paths/svn_raii.h"
#include "settings/working_copy_query.h"
#include "status/text_pool.h"

struct svn_client_ctx_t;
struct svn_client_status_t;

namespace tarnwick {

// One item's facts. The texts are UTF-8, never null, and owned by the
// SVNFolderStatus that produced the entry: they stay valid until its next walk.
struct FolderStatusEntry {
    std::int32_t status;
    const char* author;
    const char* shortUrl;
    const char* lockOwner;
};

// The folder that was last walked for its own status (a nested working copy).
extern CWorkingCopyPath g_walkedFolder;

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
    // `use` returns.
    template <class F>
    decltype(auto) WithItemEntry(CWorkingCopyPath& path, bool isFolder, F&& use) {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::forward<F>(use)(std::as_const(LookUpOrWalk(path, isFolder)));
    }

    // The steps of a request. They take no lock: only the request itself
    // (or a single-threaded caller) may call them.
    FolderStatusEntry* GetCachedItem(CWorkingCopyPath& path);
    void ResetCache();
    std::uint64_t CacheLifetime() const;
    FolderStatusEntry& BuildCache(CWorkingCopyPath& path, bool isFolder, bool folderItself);

    // Status callbacks of the item walk and of the folder walk; `baton` is
    // the SVNFolderStatus. Both always return no error.
    static svn_error_t* CollectItemStatus(void* baton, const char* reportedPath, const svn_client_status_t* statusRecord,
                                          apr_pool_t* scratchPool);
    static svn_error_t* CaptureFolderStatus(void* baton, const char* reportedPath,
                                            const svn_client_status_t* statusRecord, apr_pool_t* scratchPool);

private:
    const FolderStatusEntry& LookUpOrWalk(CWorkingCopyPath& path, bool isFolder);
    bool WalksHeldBack() const;
    FolderStatusEntry& WalkItems(CWorkingCopyPath& path, svn_client_ctx_t* context, apr_pool_t* walkPool);
    FolderStatusEntry& WalkFolderItself(CWorkingCopyPath& path, svn_client_ctx_t* context, apr_pool_t* walkPool);
    bool WalkFailedFor(CWorkingCopyPath& path);
    void RememberFailedWalk(CWorkingCopyPath& folder);
    FolderStatusEntry* FindItem(const std::u16string& key);
    FolderStatusEntry EmptyEntry() const;
    void FillTexts(FolderStatusEntry& entry, const svn_client_status_t& record);

    int m_walkBusyTimeoutMs;
    FolderStatusEntry m_noStatusEntry;
    std::map<std::u16string, FolderStatusEntry> m_items;
    std::uint64_t m_builtAt = 0;
    FolderStatusEntry m_folderSelfEntry;
    AprPool m_rootPool;
    TextPool m_authorPool;
    TextPool m_urlPool;
    TextPool m_ownerPool;
    const char m_emptyText[1] = {'\0'};
    std::u16string m_lookupKey;
    OwnedHandle m_invalidationEvent{nullptr};
    // How often the event was set, and the count this cache last acted on.
    platform::EventSetCount m_invalidations;
    std::uint64_t m_seenInvalidations = 0;
    CWorkingCopyPath m_lastPath;
    FolderStatusEntry* m_lastEntry = nullptr;
    // The folder whose item walk failed last, and when; empty when none.
    std::u16string m_failedWalkFolder;
    std::uint64_t m_failedWalkAt = 0;
    std::mutex m_lock;
};

}  // namespace tarnwick
