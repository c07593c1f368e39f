// Turns folder events into the changes the cache cares about: a walked
// folder changed or vanished, a working copy's database changed or vanished,
// or events were lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/change_time.h"
#include "platform/file_facts.h"
#include "platform/folder_change_notifier.h"

namespace tarnwick::statuscache {

struct Change {
    enum class Type {
        FolderChanged,
        FolderGone,
        WorkingCopyChanged,
        WorkingCopyGone,
        EventsLost,  // the kernel's queue overflowed; anything may have changed
    };
    Type type;
    std::string path;  // the folder, or the working copy's root
};

class ChangeWatcher {
public:
    // At most `maxWatches` watches are held; beyond that, watching fails.
    explicit ChangeWatcher(std::size_t maxWatches);

    bool Valid() const { return m_notifier.Valid(); }
    int Descriptor() const { return m_notifier.Descriptor(); }

    // False when the folder cannot be watched (limit reached, kernel out of
    // watches, folder gone, or it is watched as the other kind under some
    // name): its status must then not be kept. A folder reached under several
    // names (links, /proc/self/root) has one watch whose changes are
    // reported for each name.
    bool WatchFolder(const std::string& folder);
    void UnwatchFolder(const std::string& folder);
    // The administrative area of a working copy, shared by all its folders.
    bool WatchWorkingCopy(const std::string& wcRoot);
    void UnwatchWorkingCopy(const std::string& wcRoot);

    // This program moved the change time of an item itself (see
    // platform::TouchChangeTime), leaving it in `state`. The attribute change
    // that its folder's watch reports for it is then no change, as long as
    // the item is still in that state: until the next ReadChanges, which
    // reads every event the touch caused, as the kernel queues them before
    // the touch returns.
    void ExpectOwnTouch(const platform::FileState& state);

    // Everything that arrived since the last call; never blocks.
    std::vector<Change> ReadChanges();

    // Watches held in the kernel, whatever the number of names they serve.
    std::size_t WatchCount() const { return m_byDescriptor.size(); }

private:
    enum class Kind { Folder, WorkingCopy };
    struct Watch {
        Kind kind;
        platform::FileIdentity inode;
        // Each name (folder, or working-copy root) and how many hold it.
        std::map<std::string, std::size_t> users;
    };
    bool Add(Kind kind, const std::string& path, const std::string& target, std::uint32_t events);
    void Remove(Kind kind, const std::string& path);
    void Translate(const platform::FolderChangeNotifier::Event& event, std::vector<Change>& changes);
    bool CausedByOwnTouch(const std::string& folder, const platform::FolderChangeNotifier::Event& event) const;
    void Forget(int descriptor);

    platform::FolderChangeNotifier m_notifier;
    std::size_t m_maxWatches;
    std::unordered_map<int, Watch> m_byDescriptor;
    // The kernel has one watch per inode; asked again, it would replace that
    // watch's events with the new ones.
    std::map<platform::FileIdentity, int> m_byInode;
    std::unordered_map<std::string, int> m_folders;
    std::unordered_map<std::string, int> m_workingCopies;
    // The items touched since the last ReadChanges, in their state after it.
    std::map<platform::FileIdentity, platform::FileState> m_ownTouches;
};

}  // namespace tarnwick::statuscache
