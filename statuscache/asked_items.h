// The items hosts asked about last and what they were answered, so that a
// change of an answer can be shown to the hosts that show the item, and
// nothing is done for the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "statuscache/walk_answer.h"

namespace tarnwick::statuscache {

// What a host was shown of an item: the answer, and the digest of the
// columns the plugin reads for itself, when a walk had told it.
struct Shown {
    ItemStatus status;
    std::optional<std::uint32_t> otherColumns;
};

class AskedItems {
public:
    // Keeps at most `capacity` items: the ones asked about last.
    explicit AskedItems(std::size_t capacity);

    // `name` of `folder` ("" for the folder itself) was answered with `shown`.
    void Note(const std::string& folder, const std::string& name, const Shown& shown);
    bool Asked(const std::string& folder, const std::string& name) const;
    // Whether a walk of `folder` can change the answer for an asked item:
    // one of its items, or the folder itself, was asked about.
    bool Concern(const std::string& folder) const;

    // The paths of the asked items that a walk of `folder` gives another
    // answer than they were shown, which from now on counts as shown. The
    // folder's own entry counts only when `answersForItself` (a working
    // copy's root, which no walk of its parent answers for). A failed walk
    // vouches for nothing.
    std::vector<std::string> Changed(const std::string& folder, const FolderSnapshot& walk, bool answersForItself);
    // Takes the digests the asked items of `folder` were shown without from
    // a walk made while nothing changed.
    void Learn(const std::string& folder, const FolderSnapshot& walk);

    std::size_t Count() const { return m_order.size(); }

private:
    struct Item {
        std::string folder;
        std::string name;
        Shown shown;
    };
    using Order = std::list<Item>;

    std::size_t m_capacity;
    Order m_order;  // asked about last first
    std::unordered_map<std::string, std::unordered_map<std::string, Order::iterator>> m_byFolder;
};

// What a walk tells of `name`, `otherColumns` included where it saw the item itself.
Shown ShownAfter(const FolderSnapshot& walk, const std::string& name);

}  // namespace tarnwick::statuscache
