#include "statuscache/change_watcher.h"

#include <cstring>
#include <optional>

#include "statuscache/folder_place.h"

namespace tarnwick::statuscache {
namespace {

constexpr std::uint32_t kGoneMask = platform::kFolderDeleted | platform::kFolderMoved | platform::kWatchEnded |
                                    platform::kFolderUnmounted;
// Reading a file does not change its status, so opens and reads are not watched.
constexpr std::uint32_t kFolderMask = platform::kItemCreated | platform::kItemDeleted | platform::kItemModified |
                                      platform::kItemClosedAfterWriting | platform::kItemAttributesChanged |
                                      platform::kItemMovedOut | platform::kItemMovedIn | platform::kFolderDeleted |
                                      platform::kFolderMoved;
// Only writes count: the database is opened for writing even by readers, so
// closing it after a write would fire after every status walk.
constexpr std::uint32_t kAdminMask = platform::kItemCreated | platform::kItemDeleted | platform::kItemModified |
                                     platform::kItemMovedOut | platform::kItemMovedIn | platform::kFolderDeleted |
                                     platform::kFolderMoved;

bool IsDatabaseFile(const char* name) { return name != nullptr && std::strncmp(name, "wc.db", 5) == 0; }

}  // namespace

ChangeWatcher::ChangeWatcher(std::size_t maxWatches) : m_maxWatches(maxWatches) {}

bool ChangeWatcher::Add(Kind kind, const std::string& path, const std::string& target, std::uint32_t events) {
    auto& index = kind == Kind::Folder ? m_folders : m_workingCopies;
    if (const auto known = index.find(path); known != index.end()) {
        ++m_byDescriptor[known->second].users[path];
        return true;
    }
    const auto facts = m_notifier.Valid() ? platform::ReadFileFacts(target, platform::Links::Follow) : std::nullopt;
    if (!facts) {
        return false;
    }
    const platform::FileIdentity inode = facts->identity;
    if (const auto shared = m_byInode.find(inode); shared != m_byInode.end()) {
        // Another name of a watched inode. A folder's events and those of an
        // administrative area differ, so the two kinds never share.
        Watch& watch = m_byDescriptor[shared->second];
        if (watch.kind != kind) {
            return false;
        }
        ++watch.users[path];
        index[path] = shared->second;
        return true;
    }
    if (m_byDescriptor.size() >= m_maxWatches) {
        return false;
    }
    const int descriptor = m_notifier.Watch(target, events);
    if (descriptor < 0) {
        return false;
    }
    m_byDescriptor[descriptor] = Watch{kind, inode, {{path, 1}}};
    m_byInode[inode] = descriptor;
    index[path] = descriptor;
    return true;
}

void ChangeWatcher::Remove(Kind kind, const std::string& path) {
    auto& index = kind == Kind::Folder ? m_folders : m_workingCopies;
    const auto known = index.find(path);
    if (known == index.end()) {
        return;
    }
    const int descriptor = known->second;
    Watch& watch = m_byDescriptor[descriptor];
    if (--watch.users[path] > 0) {
        return;
    }
    watch.users.erase(path);
    index.erase(known);
    if (watch.users.empty()) {
        // A watch the kernel ended already finds nothing when its end arrives.
        m_notifier.Unwatch(descriptor);
        Forget(descriptor);
    }
}

void ChangeWatcher::Forget(int descriptor) {
    const auto watch = m_byDescriptor.find(descriptor);
    if (watch == m_byDescriptor.end()) {
        return;
    }
    auto& index = watch->second.kind == Kind::Folder ? m_folders : m_workingCopies;
    for (const auto& [path, users] : watch->second.users) {
        index.erase(path);
    }
    m_byInode.erase(watch->second.inode);
    m_byDescriptor.erase(watch);
}

bool ChangeWatcher::WatchFolder(const std::string& folder) { return Add(Kind::Folder, folder, folder, kFolderMask); }

void ChangeWatcher::UnwatchFolder(const std::string& folder) { Remove(Kind::Folder, folder); }

bool ChangeWatcher::WatchWorkingCopy(const std::string& wcRoot) {
    return Add(Kind::WorkingCopy, wcRoot, ChildPath(wcRoot, ".svn"), kAdminMask);
}

void ChangeWatcher::UnwatchWorkingCopy(const std::string& wcRoot) { Remove(Kind::WorkingCopy, wcRoot); }

void ChangeWatcher::Translate(const platform::FolderChangeNotifier::Event& event, std::vector<Change>& changes) {
    const auto watch = m_byDescriptor.find(event.watch);
    if (watch == m_byDescriptor.end()) {
        return;  // a late event of a watch already removed
    }
    const bool folder = watch->second.kind == Kind::Folder;
    std::vector<std::string> paths;
    for (const auto& [path, users] : watch->second.users) {
        paths.push_back(path);
    }
    std::optional<Change::Type> type;
    if ((event.events & kGoneMask) != 0) {
        type = folder ? Change::Type::FolderGone : Change::Type::WorkingCopyGone;
        // A moved folder keeps its watch; it must not report for the old name.
        if ((event.events & platform::kWatchEnded) == 0) {
            m_notifier.Unwatch(event.watch);  // as in Remove
        }
        Forget(event.watch);
    } else if (folder) {
        if (!CausedByOwnTouch(paths.front(), event)) {
            type = Change::Type::FolderChanged;
        }
    } else if (IsDatabaseFile(event.name)) {
        type = Change::Type::WorkingCopyChanged;
    }
    if (type) {
        for (auto& path : paths) {
            changes.push_back({*type, std::move(path)});
        }
    }
}

void ChangeWatcher::ExpectOwnTouch(const platform::FileState& state) { m_ownTouches[state.identity] = state; }

bool ChangeWatcher::CausedByOwnTouch(const std::string& folder,
                                     const platform::FolderChangeNotifier::Event& event) const {
    if (m_ownTouches.empty() || (event.events & ~platform::kItemIsFolder) != platform::kItemAttributesChanged) {
        return false;
    }
    // The item itself, whichever of the watches of its folder (or its own,
    // for a folder) reported it, and under whichever name.
    const auto state = platform::ReadFileState(event.name != nullptr ? ChildPath(folder, event.name) : folder);
    if (!state) {
        return false;
    }
    const auto touched = m_ownTouches.find(state->identity);
    return touched != m_ownTouches.end() && touched->second == *state;
}

std::vector<Change> ChangeWatcher::ReadChanges() {
    std::vector<Change> changes;
    m_notifier.ReadEvents([&](const platform::FolderChangeNotifier::Event& event) {
        if ((event.events & platform::kEventsLost) != 0) {
            changes.push_back({Change::Type::EventsLost, {}});
        } else {
            Translate(event, changes);
        }
    });
    m_ownTouches.clear();
    return changes;
}

}  // namespace tarnwick::statuscache
