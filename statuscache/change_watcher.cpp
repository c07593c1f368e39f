#include "statuscache/change_watcher.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::statuscache {
namespace {

constexpr unsigned kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// Reading a file does not change its status, so opens and reads are not watched.
constexpr unsigned kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Only writes count: the database is opened for writing even by readers, so
// IN_CLOSE_WRITE would fire after every status walk.
constexpr unsigned kAdminMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR;

bool IsDatabaseFile(const char* name) { return name != nullptr && std::strncmp(name, "wc.db", 5) == 0; }

}  // namespace

ChangeWatcher::ChangeWatcher(std::size_t maxWatches)
    : m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_maxWatches(maxWatches) {}

bool ChangeWatcher::Add(Kind kind, const std::string& path, const std::string& target, unsigned mask) {
    auto& index = kind == Kind::Folder ? m_folders : m_workingCopies;
    if (const auto known = index.find(path); known != index.end()) {
        ++m_byDescriptor[known->second].users[path];
        return true;
    }
    struct stat info {};
    if (!m_inotify.Valid() || stat(target.c_str(), &info) != 0) {
        return false;
    }
    const Inode inode{info.st_dev, info.st_ino};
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
    // IN_MASK_CREATE: should the inode have gained a watch under a name we
    // have not seen, fail rather than change that watch's events.
    const int descriptor = inotify_add_watch(m_inotify.Get(), target.c_str(), mask | IN_MASK_CREATE);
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
        // It fails only for a watch the kernel dropped already (its folder
        // went), whose IN_IGNORED is then on its way and finds nothing.
        inotify_rm_watch(m_inotify.Get(), descriptor);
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
    return Add(Kind::WorkingCopy, wcRoot, wcRoot + "/.svn", kAdminMask);
}

void ChangeWatcher::UnwatchWorkingCopy(const std::string& wcRoot) { Remove(Kind::WorkingCopy, wcRoot); }

void ChangeWatcher::Translate(int descriptor, unsigned mask, const char* name, std::vector<Change>& changes) {
    const auto watch = m_byDescriptor.find(descriptor);
    if (watch == m_byDescriptor.end()) {
        return;  // a late event of a watch already removed
    }
    const bool folder = watch->second.kind == Kind::Folder;
    std::vector<std::string> paths;
    for (const auto& [path, users] : watch->second.users) {
        paths.push_back(path);
    }
    std::optional<Change::Type> type;
    if ((mask & kGoneMask) != 0) {
        type = folder ? Change::Type::FolderGone : Change::Type::WorkingCopyGone;
        // A moved folder keeps its watch; it must not report for the old name.
        if ((mask & IN_IGNORED) == 0) {
            inotify_rm_watch(m_inotify.Get(), descriptor);  // as in Remove
        }
        Forget(descriptor);
    } else if (folder) {
        type = Change::Type::FolderChanged;
    } else if (IsDatabaseFile(name)) {
        type = Change::Type::WorkingCopyChanged;
    }
    if (type) {
        for (auto& path : paths) {
            changes.push_back({*type, std::move(path)});
        }
    }
}

std::vector<Change> ChangeWatcher::ReadChanges() {
    std::vector<Change> changes;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        // Ends at EAGAIN, the queue read empty. Should it end otherwise, what
        // is left keeps the descriptor readable and is read the next round.
        const ssize_t length = read(m_inotify.Get(), buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            const char* name = event.len > 0 ? buffer + offset + sizeof(inotify_event) : nullptr;
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                changes.push_back({Change::Type::EventsLost, {}});
            } else {
                Translate(event.wd, event.mask, name, changes);
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    return changes;
}

}  // namespace tarnwick::statuscache
