/*
 * Finds an item's status in a snapshot by its exact name first, then through the folder's own
 * entry.
 */
#include "statuscache/walk_answer.h"

namespace tarnwick::statuscache {

const ItemStatus* FindItem(const FolderSnapshot& snapshot, const std::string& name, ItemStatus& inherited) {
    if (const auto found = snapshot.items.find(name); found != snapshot.items.end()) {
        return &found->second.status;
    }
    const auto self = snapshot.items.find("");
    if (self != snapshot.items.end() &&
        (self->second.status.textStatus == kStatusUnversioned || self->second.status.textStatus == kStatusIgnored)) {
        // The snapshot has no entry to point to here, so the caller's `inherited` must outlive the
        // returned pointer.
        inherited = ItemStatus{self->second.status.textStatus, kStatusNone, 0};
        return &inherited;
    }
    return nullptr;
}

}  // namespace tarnwick::statuscache
