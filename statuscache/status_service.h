// Answers status questions from the folder cache, orders walks for what it
// does not know, and keeps what it knows true by following file-system
// changes. Single-threaded: the serving loop owns it; only the walks run on
// other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "statuscache/asked_items.h"
#include "statuscache/change_signal.h"
#include "statuscache/change_watcher.h"
#include "statuscache/folder_cache.h"
#include "statuscache/item_status.h"
#include "statuscache/walk_pool.h"

namespace tarnwick::statuscache {

struct ServiceOptions {
    FolderCache::Limits limits;
    std::size_t maxWatches = 4096;
    std::size_t walkThreads = 2;
    int busyTimeoutMs = 300;
    // How long requests are answered from the previous snapshot after a walk
    // found the working copy busy, before the next walk is tried.
    std::uint64_t busyBackoffMs = 500;
    // Told of every walk that failed for another reason than a busy or
    // missing working copy.
    std::function<void(const std::string& folder, const std::string& error)> walkFailed;
    // When a working copy's database changes (a commit, lock, property
    // change...), the folders of the items hosts asked about are walked
    // again, and each of those items whose answer changed gets its change
    // time moved: the file managers that show it hear of an attribute change
    // and ask for it again, while nothing else of it changes.
    bool touchChangedItems = true;
    // How many of the items asked about last are followed so.
    std::size_t askedItemsFollowed = 4096;
};

// Which folders' current snapshots a resolution may use even though they are
// not fresh: none (ordinary request), those whose walks were made for this
// request (an answer may need the walks of several folders, and a folder
// that cannot be watched is never fresh), or all (the request has waited
// long enough).
struct Acceptance {
    bool everything = false;
    std::vector<std::string> folders;
};

struct Resolution {
    std::optional<ItemStatus> answer;
    // Without an answer: the folder whose walk is awaited, and the change
    // count it had when the request started to wait.
    std::string waitFolder;
    std::uint64_t generation = 0;
};

struct FinishedWalk {
    std::string folder;
    std::uint64_t generation;
    bool busy;
    // Only one item of the folder was read: it may answer some of the
    // requests that wait on the folder, never vouch for its snapshot.
    bool read = false;
};

// Whether a finished walk vouches for the snapshot a request has waited on
// since `waitGeneration`: a whole walk of `waitFolder` that found the working
// copy idle, ordered no earlier than the request began to wait. It is good
// enough even if a newer change already came in, or the request would wait
// behind every change.
bool WalkAnswersWaiting(const FinishedWalk& walk, const std::string& waitFolder, std::uint64_t waitGeneration);

class StatusService {
public:
    explicit StatusService(const ServiceOptions& options);

    // `path` is an absolute POSIX path.
    Resolution Resolve(const std::string& path, const Acceptance& acceptance = {});

    int WalkDescriptor() const { return m_walks.Descriptor(); }
    int ChangeDescriptor() const { return m_watcher.Descriptor(); }

    std::vector<FinishedWalk> CollectWalks();
    void ApplyChanges();
    // Sends the invalidation signal if one is due; returns the tick at which
    // the next one will be, if any is pending.
    std::optional<std::uint64_t> FlushSignal();
    // Orders again the walks after a database change that found the working
    // copy busy, once they are due; returns the tick of the next one, if any.
    std::optional<std::uint64_t> OrderDueWalks();

    const FolderCache& Cache() const { return m_cache; }

private:
    Resolution Lookup(const std::string& folder, const std::string& name, const std::string& path,
                      const Acceptance& acceptance);
    void Order(const std::string& folder, FolderRecord& record);
    void OrderRead(const std::string& folder, const std::string& name, FolderRecord& record);
    void Keep(const std::string& folder, std::shared_ptr<const FolderSnapshot> snapshot, std::uint64_t generation);
    void ReturnMemoryAfterEvictions();
    // Holds the watches the record asks for; false when one cannot be held.
    bool Watch(const std::string& folder, FolderRecord& record);
    // Looks up where a folder about to be walked or read lies, unless that
    // is known, and watches it as its walk will; false when it cannot.
    bool WatchBeforeWalk(const std::string& folder, FolderRecord& record);
    void Release(const std::string& folder, const FolderRecord& record);
    void Forget(const std::string& folder);
    void ForgetEverything();
    // After a change of the database of the working copy rooted at `wcRoot`.
    void WalkAgainForHosts(const std::string& wcRoot);
    // After a walk of `folder` ordered at `generation`.
    void ShowChangesToHosts(const std::string& folder, std::uint64_t generation, const FolderSnapshot& walk);
    // The digest of the other columns of the item as its folder's walk saw it.
    std::optional<std::uint32_t> OtherColumnsOf(const std::string& folder, const std::string& name) const;
    // Whether the folder's own walk answers for it, no walk of its parent.
    bool AnswersForItself(const std::string& folder) const;
    void Touch(const std::vector<std::string>& paths);

    ServiceOptions m_options;
    ChangeWatcher m_watcher;
    FolderCache m_cache;
    WalkPool m_walks;
    SignalCoalescer m_coalescer;
    InvalidationEvent m_event;
    std::unordered_set<std::string> m_walking;
    // Paths of the items being read alone.
    std::unordered_set<std::string> m_reading;
    AskedItems m_asked;
    // Folders walked again for the hosts after a change of their working
    // copy's database: their change count right after it, and while the
    // working copy is busy, when to try again.
    struct DatabaseChange {
        std::uint64_t generation;
        std::optional<std::uint64_t> retryAt;
    };
    std::unordered_map<std::string, DatabaseChange> m_databaseChanged;
    // The cache's count of evicted items when free memory was last returned.
    std::size_t m_evictedWhenMemoryReturned = 0;
};

}  // namespace tarnwick::statuscache
