#include "platform/folder_change_notifier.h"

#include <sys/inotify.h>

#include <cstring>

#include "syscalls.h"

namespace platform {

static_assert(kItemModified == IN_MODIFY && kItemAttributesChanged == IN_ATTRIB &&
              kItemClosedAfterWriting == IN_CLOSE_WRITE && kItemMovedOut == IN_MOVED_FROM &&
              kItemMovedIn == IN_MOVED_TO && kItemCreated == IN_CREATE && kItemDeleted == IN_DELETE &&
              kFolderDeleted == IN_DELETE_SELF && kFolderMoved == IN_MOVE_SELF && kFolderUnmounted == IN_UNMOUNT &&
              kEventsLost == IN_Q_OVERFLOW && kWatchEnded == IN_IGNORED && kItemIsFolder == IN_ISDIR);

FolderChangeNotifier::FolderChangeNotifier() : m_fd(sys::InotifyInit1(IN_NONBLOCK | IN_CLOEXEC)) {}

int FolderChangeNotifier::Watch(const std::string& path, std::uint32_t events) {
    // IN_MASK_CREATE: should the inode have gained a watch under a name the
    // caller has not seen, fail rather than change that watch's events.
    return sys::InotifyAddWatch(m_fd.Get(), path.c_str(), events | IN_ONLYDIR | IN_MASK_CREATE);
}

void FolderChangeNotifier::Unwatch(int watch) { (void)sys::InotifyRmWatch(m_fd.Get(), watch); }

void FolderChangeNotifier::ReadEvents(const std::function<void(const Event&)>& take) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        // Ends at EAGAIN, the queue read empty. Should it end otherwise, what
        // is left keeps the descriptor readable and is read the next round.
        const ssize_t length = sys::Read(m_fd.Get(), buffer, sizeof buffer);
        if (length <= 0) {
            return;
        }
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            const char* name = event.len > 0 ? buffer + offset + sizeof(inotify_event) : nullptr;
            take({event.wd, event.mask, name});
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

}  // namespace platform
