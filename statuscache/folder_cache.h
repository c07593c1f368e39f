// The walked folders, most recently used first, bounded in number of folders
// and in number of items so memory stays flat however much is browsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "statuscache/folder_place.h"
#include "statuscache/walk_answer.h"

namespace tarnwick::statuscache {

struct FolderRecord {
    // The latest walk, or null before the first one.
    std::shared_ptr<const FolderSnapshot> snapshot;
    // The snapshot still describes the folder: no change was seen since its
    // walk began, and it is not older than the cache's age limit.
    bool fresh = false;
    // Bumped by every change seen, so a walk that overlapped a change is
    // known to be out of date when it finishes.
    std::uint64_t generation = 0;
    std::uint64_t walkedAt = 0;
    // Where the folder lies, as last looked up. Its `wcRoot` is the only
    // record of the working copy whose database's changes concern the folder
    // (the one whose watch it holds, or tried to). Known until a change is
    // seen: the folder's next walk then looks it up again, and until then it
    // names the working copy that was watched.
    FolderPlace place;
    bool placeKnown = false;
    // The watches held on the folder's behalf: its own, and that of the
    // database of `place.wcRoot`.
    bool folderWatched = false;
    bool wcRootWatched = false;
    // While another command holds the working copy's database, requests are
    // answered from the previous snapshot until this tick instead of waiting.
    std::uint64_t busyUntil = 0;
    // Before the first walk: items read alone meanwhile, by name; nothing for
    // an item only the walk can tell. Forgotten at the first change or walk.
    std::unordered_map<std::string, std::optional<ItemStatus>> readItems;
};

class FolderCache {
public:
    struct Limits {
        std::size_t maxFolders = 2048;
        std::size_t maxItems = 1'000'000;
        // A backstop for changes the file system did not report.
        std::uint64_t maxAgeMs = 60'000;
    };
    // `evicted` hears of every folder dropped to stay within the limits,
    // while its record is still there to tell what it held.
    using Evicted = std::function<void(const std::string& folder, const FolderRecord& record)>;
    FolderCache(Limits limits, Evicted evicted);

    // The record of `folder`, created when missing; it becomes the most
    // recently used. Ageing is applied here, with GetTickCount64.
    FolderRecord& Use(const std::string& folder);
    // Looks without making the folder the most recently used.
    FolderRecord* Find(const std::string& folder);
    const FolderRecord* Find(const std::string& folder) const;

    // Keeps a walk's result. It is fresh only when no change was seen since
    // the walk began (`generation` is the record's value at that time).
    void Store(const std::string& folder, std::shared_ptr<const FolderSnapshot> snapshot, std::uint64_t generation);

    // Keeps what an item read alone found, when the folder has had neither a
    // walk nor a change since the read was ordered at `generation`.
    void StoreRead(const std::string& folder, const std::string& name, std::optional<ItemStatus> status,
                   std::uint64_t generation);

    // Marks folders as changed; returns true when the folder is cached.
    bool Invalidate(const std::string& folder);
    // Marks every folder of the working copy rooted at `wcRoot`; returns how many.
    std::size_t InvalidateWorkingCopy(const std::string& wcRoot);
    // The folders whose records belong to the working copy rooted at `wcRoot`.
    std::vector<std::string> FoldersOf(const std::string& wcRoot) const;
    std::vector<std::string> Folders() const;
    void InvalidateAll();
    // Forgets a folder, as when it was deleted.
    void Drop(const std::string& folder);
    void Clear();

    std::size_t FolderCount() const { return m_entries.size(); }
    std::size_t ItemCount() const { return m_items; }
    // Items of all the folders evicted so far.
    std::size_t EvictedItems() const { return m_evictedItems; }

private:
    struct Entry {
        FolderRecord record;
        std::list<std::string>::iterator position;
    };
    static std::size_t Cost(const FolderRecord& record);
    void MarkChanged(FolderRecord& record);
    // Drops least recently used folders; the most recent one always stays.
    void Trim();
    void Erase(std::unordered_map<std::string, Entry>::iterator entry);

    Limits m_limits;
    Evicted m_evicted;
    std::list<std::string> m_order;  // most recently used first
    std::unordered_map<std::string, Entry> m_entries;
    std::size_t m_items = 0;
    std::size_t m_evictedItems = 0;
    // The generation a new record starts at: past that of every record
    // forgotten so far, so a walk ordered before a folder was forgotten can
    // never pass for fresh when it finishes after it.
    std::uint64_t m_firstGeneration = 0;
};

}  // namespace tarnwick::statuscache
