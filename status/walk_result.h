// What one folder walk reported: an entry per item and the texts the entries
// point at. A walk fills a result of its own while the folder status cache
// keeps answering from the one before, and the cache takes it over whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "paths/working_copy_path.h"
#include "status/text_pool.h"

struct apr_pool_t;
struct svn_client_status_t;
struct svn_error_t;

namespace tarnwick {

// One item's facts. The texts are UTF-8, never null, and owned by the
// WalkResult that holds the entry: they stay valid until it is cleared.
struct FolderStatusEntry {
    std::int32_t status;
    const char* author;
    const char* shortUrl;
    const char* lockOwner;
};

// The folder that was last walked for its own status (a nested working copy).
extern CWorkingCopyPath g_walkedFolder;

class WalkResult {
public:
    WalkResult();
    WalkResult(const WalkResult&) = delete;
    WalkResult& operator=(const WalkResult&) = delete;

    // Forgets the entries and their texts, for the next walk.
    void Clear();
    // Forgets the entries; their texts stay until Clear.
    void DropEntries();
    // The walk about to report is one of `folder` (a Windows form): its items
    // are kept by their names alone, which costs far less than a full path
    // for each. Lookups still take full paths.
    void WalkingFolder(const std::u16string& folder);

    FolderStatusEntry* Find(const std::u16string& key);
    // How long the entries count as fresh: 2000 ms for every 200 of them,
    // at least 2000 ms.
    std::uint64_t Lifetime() const;

    // The entry of a folder walked for its own status, filled while the walk
    // meets it; Clear empties it.
    const FolderStatusEntry& FolderSelf() const { return m_folderSelf; }
    // Stores the folder's own entry under `key`, as the only entry.
    void KeepFolderSelf(const std::u16string& key);

    // Status callbacks of the item walk and of the folder walk; `baton` is
    // the WalkResult. Both always return no error.
    static svn_error_t* CollectItemStatus(void* baton, const char* reportedPath,
                                          const svn_client_status_t* statusRecord, apr_pool_t* scratchPool);
    static svn_error_t* CaptureFolderStatus(void* baton, const char* reportedPath,
                                            const svn_client_status_t* statusRecord, apr_pool_t* scratchPool);

private:
    FolderStatusEntry EmptyEntry() const;
    void FillTexts(FolderStatusEntry& entry, const svn_client_status_t& record);

    std::optional<std::u16string_view> NameInFolder(std::u16string_view key) const;
    void Store(const std::u16string& key, const FolderStatusEntry& entry);

    // The walked folder with its trailing backslash; empty when none is known.
    std::u16string m_folder;
    // The items of m_folder by name; all others by their full path.
    std::map<std::u16string, FolderStatusEntry, std::less<>> m_named;
    std::map<std::u16string, FolderStatusEntry, std::less<>> m_items;
    TextPool m_authorPool;
    TextPool m_urlPool;
    TextPool m_ownerPool;
    FolderStatusEntry m_folderSelf;
};

}  // namespace tarnwick
