// One working-copy-only status walk of one folder level with the Subversion
// client library: the folder itself and its immediate children.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "paths/svn_raii.h"
#include "statuscache/item_status.h"

struct apr_pool_t;
struct apr_hash_t;

namespace tarnwick::statuscache {

// What a walk saw of one item: the status that the pipe answers with, and a
// digest of what the host's other columns show of it (author, lock owner,
// repository path), which the plugin reads for itself: a change of either is
// one the host should be shown.
struct WalkedItem {
    ItemStatus status;
    std::uint32_t otherColumns = 0;
};

struct FolderSnapshot {
    enum class Kind {
        Versioned,           // the folder is inside a working copy; `items` holds what the walk saw
        NotWorkingCopy,      // no working copy here: everything in it has no status
        InsideUnversioned,   // in a working copy, below a folder that is not versioned
        AdministrativeArea,  // inside Subversion's own area (reached by a link): nothing has a status
        Busy,                // another Subversion command holds the working copy's database
        Failed,              // any other error; nothing is known
    };
    Kind kind = Kind::Failed;
    // Why a walk failed, in the library's words.
    std::string error;
    // Keyed by the name within the folder; the folder itself is "".
    std::unordered_map<std::string, WalkedItem> items;
};

// The status of `name` in a walked folder: the walk's own entry, or for items
// inside an unversioned or ignored folder (which the walk does not list) the
// folder's status; nothing when the walk did not see the item.
const ItemStatus* FindItem(const FolderSnapshot& snapshot, const std::string& name, ItemStatus& inherited);

// The folder's real name, links resolved; `folder` itself when it has none.
std::string RealFolder(const std::string& folder);

// The path of `name` in `folder` ("/" included).
std::string ChildPath(const std::string& folder, const std::string& name);

// The folder that holds `path` and its name there: "/a/b/c" -> {"/a/b", "c"};
// "/a" -> {"/", "a"}; "/" -> {"/", ""}.
std::pair<std::string, std::string> SplitPath(const std::string& path);

bool IsDirectory(const std::string& path);

// The status of the item `name` of `folder` (whose path is `path`) as the
// walk of `folder` decides it. Two kinds of walk leave it to another item's
// status, which `lookUp(folder, name, path)` resolves the same way: below an
// unversioned or ignored folder everything shares that folder's status, and
// the root of a working copy lies in a folder that is none, so only its own
// walk knows its status. `Result` carries the status, when known, as
// `answer`.
template <class Result, class LookUp>
Result AnswerFromWalk(const FolderSnapshot& snapshot, const std::string& folder, const std::string& name,
                      const std::string& path, LookUp&& lookUp) {
    const auto known = [](const ItemStatus& status) {
        Result result{};
        result.answer = status;
        return result;
    };
    switch (snapshot.kind) {
    case FolderSnapshot::Kind::Versioned: {
        ItemStatus inherited;
        const ItemStatus* found = FindItem(snapshot, name, inherited);
        return known(found != nullptr ? *found : kNoStatus);
    }
    case FolderSnapshot::Kind::InsideUnversioned:
        if (folder != "/") {
            const auto [parent, folderName] = SplitPath(folder);
            Result outer = lookUp(parent, folderName, folder);
            if (outer.answer && outer.answer->textStatus != kStatusUnversioned &&
                outer.answer->textStatus != kStatusIgnored) {
                outer.answer = kNoStatus;
            } else if (outer.answer) {
                outer.answer = ItemStatus{outer.answer->textStatus, kStatusNone, 0};
            }
            return outer;
        }
        break;
    case FolderSnapshot::Kind::NotWorkingCopy:
        if (!name.empty() && IsDirectory(path)) {
            return lookUp(path, "", path);
        }
        break;
    default: break;
    }
    return known(kNoStatus);
}

// Whether `path` lies in (or is) an administrative area. Subversion reserves
// its name in every folder: nothing in there is versioned, and reading it
// must not count as a change.
bool InAdministrativeArea(const std::string& path);

// The folder that holds ".svn/wc.db" for `folder`, searched upwards; empty
// when there is none.
std::string FindWcRoot(const std::string& folder);

// Where a folder lies: what a walk of it needs to know beforehand, and what
// tells whose changes concern it.
struct FolderPlace {
    // Its real name (see RealFolder), which is what a walk reads.
    std::string real;
    // The root of the working copy that holds `real`; empty for none, and
    // for the administrative area, which no working copy's walk shows.
    std::string wcRoot;
};

// Looks up where `folder` (an absolute POSIX path) lies.
FolderPlace PlaceOf(const std::string& folder);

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
