// What a walk saw of a folder, and the rule that answers for an item from
// it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/path_facts.h"
#include "statuscache/folder_place.h"
#include "statuscache/item_status.h"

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
        if (!IsRootFolder(folder)) {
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
        if (!name.empty() && platform::IsFolder(path)) {
            return lookUp(path, "", path);
        }
        break;
    default: break;
    }
    return known(kNoStatus);
}

}  // namespace tarnwick::statuscache
