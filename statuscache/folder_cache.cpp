/*
 * Keeps the latest walk of each folder within limits on folders and items, evicting the least
 * recently used first. m_entries holds the records, m_order their order of use, and m_items the
 * sum of their Cost, so each change to one has to be matched in the others. Callers hand Store and
 * StoreRead the generation their reading belongs to; a change in between raises the record's
 * generation, which exposes the result as outdated.
 */
#include "statuscache/folder_cache.h"

#include <algorithm>

#include "platform/windows.h"

namespace tarnwick::statuscache {

FolderCache::FolderCache(Limits limits, Evicted evicted) : m_limits(limits), m_evicted(std::move(evicted)) {}

std::size_t FolderCache::Cost(const FolderRecord& record) {
    return record.snapshot ? record.snapshot->items.size() : 0;
}

void FolderCache::MarkChanged(FolderRecord& record) {
    // The snapshot stays, only no longer fresh. If a walk began at generation 4 and this makes it
    // 5, Store keeps that walk's result but does not call it fresh. place keeps its wcRoot, so
    // InvalidateWorkingCopy still finds the folder.
    record.fresh = false;
    ++record.generation;
    record.readItems.clear();
    record.placeKnown = false;
}

FolderRecord& FolderCache::Use(const std::string& folder) {
    auto found = m_entries.find(folder);
    if (found == m_entries.end()) {
        m_order.push_front(folder);
        FolderRecord created;
        // Above the generation of any record erased before, so a late result for an earlier record
        // of this folder cannot match the new one.
        created.generation = m_firstGeneration;
        found = m_entries.emplace(folder, Entry{created, m_order.begin()}).first;
        // The new folder is at the front and Trim leaves at least one entry, so `found` stays
        // valid.
        Trim();
    } else {
        m_order.splice(m_order.begin(), m_order, found->second.position);
    }
    FolderRecord& record = found->second.record;
    if (record.fresh && GetTickCount64() - record.walkedAt >= m_limits.maxAgeMs) {
        MarkChanged(record);
    }
    return record;
}

FolderRecord* FolderCache::Find(const std::string& folder) {
    const auto found = m_entries.find(folder);
    return found == m_entries.end() ? nullptr : &found->second.record;
}

const FolderRecord* FolderCache::Find(const std::string& folder) const {
    const auto found = m_entries.find(folder);
    return found == m_entries.end() ? nullptr : &found->second.record;
}

void FolderCache::Store(const std::string& folder, std::shared_ptr<const FolderSnapshot> snapshot,
                        std::uint64_t generation) {
    FolderRecord& record = Use(folder);
    // The old cost has to go before the snapshot is replaced: 10 items giving way to 12 raise
    // m_items by 2. Trim runs again below because the one in Use could not know the new size.
    m_items -= Cost(record);
    record.snapshot = std::move(snapshot);
    record.readItems.clear();
    record.fresh = record.generation == generation;
    record.walkedAt = GetTickCount64();
    m_items += Cost(record);
    Trim();
}

void FolderCache::StoreRead(const std::string& folder, const std::string& name, std::optional<ItemStatus> status,
                            std::uint64_t generation) {
    const auto found = m_entries.find(folder);
    // Single readings are kept only while no snapshot exists, and neither create a record nor
    // count as a use of the folder.
    if (found != m_entries.end() && !found->second.record.snapshot && found->second.record.generation == generation) {
        found->second.record.readItems.insert_or_assign(name, status);
    }
}

bool FolderCache::Invalidate(const std::string& folder) {
    const auto found = m_entries.find(folder);
    if (found == m_entries.end()) {
        return false;
    }
    MarkChanged(found->second.record);
    return true;
}

std::size_t FolderCache::InvalidateWorkingCopy(const std::string& wcRoot) {
    std::size_t count = 0;
    for (auto& [folder, entry] : m_entries) {
        if (!wcRoot.empty() && entry.record.place.wcRoot == wcRoot) {
            MarkChanged(entry.record);
            ++count;
        }
    }
    return count;
}

std::vector<std::string> FolderCache::FoldersOf(const std::string& wcRoot) const {
    std::vector<std::string> folders;
    for (const auto& [folder, entry] : m_entries) {
        if (!wcRoot.empty() && entry.record.place.wcRoot == wcRoot) {
            folders.push_back(folder);
        }
    }
    return folders;
}

std::vector<std::string> FolderCache::Folders() const {
    std::vector<std::string> folders;
    folders.reserve(m_entries.size());
    for (const auto& [folder, entry] : m_entries) {
        folders.push_back(folder);
    }
    return folders;
}

void FolderCache::InvalidateAll() {
    for (auto& [folder, entry] : m_entries) {
        MarkChanged(entry.record);
    }
}

void FolderCache::Drop(const std::string& folder) {
    if (const auto found = m_entries.find(folder); found != m_entries.end()) {
        Erase(found);
    }
}

void FolderCache::Clear() {
    for (const auto& [folder, entry] : m_entries) {
        // With 7 as the highest generation here, new records start at 8 or above, so results begun
        // before the clearing match none of them.
        m_firstGeneration = std::max(m_firstGeneration, entry.record.generation + 1);
    }
    m_entries.clear();
    m_order.clear();
    m_items = 0;
}

void FolderCache::Erase(std::unordered_map<std::string, Entry>::iterator entry) {
    m_items -= Cost(entry->second.record);
    m_firstGeneration = std::max(m_firstGeneration, entry->second.record.generation + 1);
    // The list node goes first, as its position is stored in the entry erased next.
    m_order.erase(entry->second.position);
    m_entries.erase(entry);
}

void FolderCache::Trim() {
    // The last folder stays even when it alone exceeds maxItems, so the record Use or Store is
    // working on is never evicted.
    while (m_entries.size() > 1 && (m_entries.size() > m_limits.maxFolders || m_items > m_limits.maxItems)) {
        const auto entry = m_entries.find(m_order.back());
        m_evictedItems += Cost(entry->second.record);
        // Called while the record still exists; the callback must not remove this entry, as Erase
        // needs the iterator afterwards. Drop and Clear do not call it.
        m_evicted(entry->first, entry->second.record);
        Erase(entry);
    }
}

}  // namespace tarnwick::statuscache
