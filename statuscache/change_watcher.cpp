#include "statuscache/change_watcher.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarnwick::statuscache {
namespace {

constexpr unsigned kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// Reading a file does not change its status, so opens and reads are not watched.
constexpr unsigned kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Only writes count: the database is opened for writing even by readers, so
// IN_CLOSE_WRITE would fire after every status walk.
constexpr unsigned kAdminMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool IsDatabaseFile(const char* name) { return name != nullptr && std::strncmp(name, "wc.db", 5) == 0; }

}  // namespace

ChangeWatcher::ChangeWatcher(std::size_t maxWatches)
    : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_maxWatches(maxWatches) {}

ChangeWatcher::~ChangeWatcher() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool ChangeWatcher::Add(Kind kind, const std::string& path, const std::string& target, unsigned mask) {
    auto& index = kind == Kind::Folder ? m_folders : m_workingCopies;
    if (const auto known = index.find(path); known != index.end()) {
        ++m_byDescriptor[known->second].users;
        return true;
    }
    if (m_fd < 0 || m_byDescriptor.size() >= m_maxWatches) {
        return false;
    }
    const int descriptor = inotify_add_watch(m_fd, target.c_str(), mask);
    // One inode seen under two names (a link, a bind mount) would mix up
    // whose change an event is; such folders are simply not kept.
    if (descriptor < 0 || m_byDescriptor.contains(descriptor)) {
        return false;
    }
    m_byDescriptor[descriptor] = Watch{kind, path, 1};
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
    if (--m_byDescriptor[descriptor].users == 0) {
        inotify_rm_watch(m_fd, descriptor);
        Forget(descriptor);
    }
}

void ChangeWatcher::Forget(int descriptor) {
    const auto watch = m_byDescriptor.find(descriptor);
    if (watch == m_byDescriptor.end()) {
        return;
    }
    (watch->second.kind == Kind::Folder ? m_folders : m_workingCopies).erase(watch->second.path);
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
    const std::string path = watch->second.path;
    if ((mask & kGoneMask) != 0) {
        changes.push_back({folder ? Change::Type::FolderGone : Change::Type::WorkingCopyGone, path});
        // A moved folder keeps its watch; it must not report for the old name.
        if ((mask & IN_IGNORED) == 0) {
            inotify_rm_watch(m_fd, descriptor);
        }
        Forget(descriptor);
    } else if (folder) {
        changes.push_back({Change::Type::FolderChanged, path});
    } else if (IsDatabaseFile(name)) {
        changes.push_back({Change::Type::WorkingCopyChanged, path});
    }
}

std::vector<Change> ChangeWatcher::ReadChanges() {
    std::vector<Change> changes;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = read(m_fd, buffer, sizeof buffer);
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
