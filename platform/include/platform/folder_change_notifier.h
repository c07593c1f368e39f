// Tells what changes in watched folders, through one descriptor that becomes
// readable whenever something did (inotify).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// What happened, as bits of one mask. The values are the kernel's own, so a
// mask passes through as it is.
enum FolderEvent : std::uint32_t {
    kItemModified = 0x2,
    kItemAttributesChanged = 0x4,
    kItemClosedAfterWriting = 0x8,
    kItemMovedOut = 0x40,
    kItemMovedIn = 0x80,
    kItemCreated = 0x100,
    kItemDeleted = 0x200,
    kFolderDeleted = 0x400,
    kFolderMoved = 0x800,
    kFolderUnmounted = 0x2000,
    // The kernel's queue overflowed; anything may have changed. Belongs to no watch.
    kEventsLost = 0x4000,
    // The watch is gone: removed, or its folder went.
    kWatchEnded = 0x8000,
    // Added to the others when the item they are about is a folder.
    kItemIsFolder = 0x40000000,
};

class FolderChangeNotifier {
public:
    struct Event {
        int watch;
        std::uint32_t events;
        // The item of the folder that the event is about; null for the folder itself.
        const char* name;
    };

    FolderChangeNotifier();

    // False (errno says why) when the kernel gave no descriptor: nothing can be watched.
    bool Valid() const { return m_fd.Valid(); }
    int Descriptor() const { return m_fd.Get(); }

    // Watches the folder `path` for `events`; the watch's number, or -1
    // (errno set) when it is no folder, cannot be watched, or its inode is
    // watched already under another name, as asking again would replace
    // that watch's events.
    int Watch(const std::string& path, std::uint32_t events);
    // Fails only for a watch that ended already (its folder went), whose
    // kWatchEnded is then on its way.
    void Unwatch(int watch);

    // Hands each event queued to `take`; never blocks. The name is valid
    // during the call only.
    void ReadEvents(const std::function<void(const Event&)>& take);

private:
    UniqueFd m_fd;
};

}  // namespace platform
