// One working-copy-only status walk of one folder level with the Subversion
// client library: the folder itself and its immediate children.
#pragma once

#include <optional>
#include <string>

#include "paths/svn_raii.h"
#include "statuscache/folder_place.h"
#include "statuscache/walk_answer.h"

struct apr_pool_t;
struct apr_hash_t;

namespace tarnwick::statuscache {

// Not thread-safe: each walking thread owns one.
class StatusWalker {
public:
    // `busyTimeoutMs` bounds how long a walk waits for a working-copy
    // database that another command holds.
    explicit StatusWalker(int busyTimeoutMs);
    StatusWalker(const StatusWalker&) = delete;
    StatusWalker& operator=(const StatusWalker&) = delete;

    // Walks the folder at `place`, by its real name.
    FolderSnapshot Walk(const FolderPlace& place);
    // The status of the item `name` of the folder at `place` alone, as its
    // folder's walk would give it; nothing when only that walk can tell.
    std::optional<ItemStatus> ReadItem(const FolderPlace& place, const std::string& name);

private:
    // Runs the library's status walk of `target` (`folder` or an item in it)
    // into `snapshot`, one level deep or the target alone.
    SvnError Status(const std::string& folder, const std::string& target, bool immediates, FolderSnapshot& snapshot,
                    apr_pool_t* pool);

    AprPool m_pool;
    apr_hash_t* m_config = nullptr;
};

}  // namespace tarnwick::statuscache
