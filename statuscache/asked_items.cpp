/*
 * Remembers what hosts were answered for the items asked about last, and finds which of those
 * answers a new walk alters. The items live in m_order, latest first, and m_byFolder finds them by
 * folder and name through iterators into that list, so both have to change together. Note records
 * an answer, Changed compares it with a walk's and then replaces it, and Learn only fills in
 * missing digests.
 */
#include "statuscache/asked_items.h"

#include "statuscache/folder_place.h"

namespace tarnwick::statuscache {
namespace {

// Digests count only when both sides have one: the same status with no digest before and 7 now is
// no difference, but 5 before and 7 now is one.
bool Differ(const Shown& before, const Shown& after) {
    return before.status != after.status ||
           (before.otherColumns && after.otherColumns && *before.otherColumns != *after.otherColumns);
}

}  // namespace

Shown ShownAfter(const FolderSnapshot& walk, const std::string& name) {
    if (walk.kind != FolderSnapshot::Kind::Versioned) {
        return {kNoStatus, std::nullopt};
    }
    if (const auto found = walk.items.find(name); found != walk.items.end()) {
        return {found->second.status, found->second.otherColumns};
    }
    ItemStatus inherited;
    const ItemStatus* passedDown = FindItem(walk, name, inherited);
    // The walk has no entry of its own for this item, so there is no digest to give.
    return {passedDown != nullptr ? *passedDown : kNoStatus, std::nullopt};
}

AskedItems::AskedItems(std::size_t capacity) : m_capacity(capacity) {}

void AskedItems::Note(const std::string& folder, const std::string& name, const Shown& shown) {
    // A host asks for one column of an item at a time: most questions are
    // about the item asked about last.
    if (!m_order.empty() && m_order.front().name == name && m_order.front().folder == folder) {
        m_order.front().shown = shown;
        return;
    }
    auto& names = m_byFolder[folder];
    if (const auto known = names.find(name); known != names.end()) {
        known->second->shown = shown;
        // Splicing moves the node without copying it, so the iterator in m_byFolder stays valid.
        m_order.splice(m_order.begin(), m_order, known->second);
        return;
    }
    m_order.push_front({folder, name, shown});
    names.emplace(name, m_order.begin());
    if (m_order.size() > m_capacity) {
        const Item& oldest = m_order.back();
        const auto inFolder = m_byFolder.find(oldest.folder);
        inFolder->second.erase(oldest.name);
        // Concern takes a folder's mere presence in m_byFolder as an asked item, so no empty map
        // may stay behind. The list node goes last because `oldest` refers into it.
        if (inFolder->second.empty()) {
            m_byFolder.erase(inFolder);
        }
        m_order.pop_back();
    }
}

bool AskedItems::Asked(const std::string& folder, const std::string& name) const {
    const auto names = m_byFolder.find(folder);
    return names != m_byFolder.end() && names->second.contains(name);
}

bool AskedItems::Concern(const std::string& folder) const {
    if (m_byFolder.contains(folder)) {
        return true;
    }
    // The folder may also have been asked about as an item of its parent: /a/b as b of /a.
    const auto [parent, name] = SplitPath(folder);
    return !name.empty() && Asked(parent, name);
}

std::vector<std::string> AskedItems::Changed(const std::string& folder, const FolderSnapshot& walk,
                                             bool answersForItself) {
    std::vector<std::string> changed;
    if (walk.kind == FolderSnapshot::Kind::Failed) {
        return changed;
    }
    const auto compare = [&](Item& item, const std::string& nameInWalk, const std::string& path) {
        const Shown now = ShownAfter(walk, nameInWalk);
        if (Differ(item.shown, now)) {
            changed.push_back(path);
        }
        // Taken over even without a difference, so a digest seen for the first time is there for
        // the next comparison.
        item.shown = now;
    };
    if (const auto names = m_byFolder.find(folder); names != m_byFolder.end()) {
        for (auto& [name, item] : names->second) {
            compare(*item, name, ChildPath(folder, name));
        }
    }
    // For /a/b this compares the item noted as b of /a with the walk's entry for the folder
    // itself, named "", and reports it as /a/b.
    if (const auto [parent, name] = SplitPath(folder); answersForItself && !name.empty()) {
        if (const auto names = m_byFolder.find(parent); names != m_byFolder.end()) {
            if (const auto item = names->second.find(name); item != names->second.end()) {
                compare(*item->second, "", folder);
            }
        }
    }
    return changed;
}

void AskedItems::Learn(const std::string& folder, const FolderSnapshot& walk) {
    const auto names = m_byFolder.find(folder);
    if (names == m_byFolder.end() || walk.kind != FolderSnapshot::Kind::Versioned) {
        return;
    }
    for (auto& [name, item] : names->second) {
        // A digest already held is what the host saw; replacing it here would hide the difference
        // from Changed.
        if (!item->shown.otherColumns) {
            const Shown now = ShownAfter(walk, name);
            // Only for the answer the host was given: another one is a change
            // this walk shows, not what the host saw.
            if (now.status == item->shown.status) {
                item->shown.otherColumns = now.otherColumns;
            }
        }
    }
}

}  // namespace tarnwick::statuscache
