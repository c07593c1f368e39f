// Folder change notices on Windows: each watch is a handle of its folder
// with one ReadDirectoryChangesW always under way, finishing on the
// completion port; what it reports is turned into the notifier's own events.
#include "platform/folder_change_notifier.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "descriptors.h"
#include "long_name.h"
#include "platform/owned_handle.h"
#include "platform/readiness_poller.h"
#include "platform/utf.h"
#include "platform/windows.h"

namespace platform {
namespace {

// The most a change notice may hold on a network share; more is lost there.
constexpr DWORD kNoticeRoom = 64 * 1024;

// What the system is asked to report for each of our events.
DWORD Filter(std::uint32_t events) {
    DWORD filter = 0;
    if ((events & (kItemCreated | kItemDeleted | kItemMovedIn | kItemMovedOut)) != 0) {
        filter |= FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
    }
    if ((events & (kItemModified | kItemClosedAfterWriting)) != 0) {
        filter |= FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
    }
    if ((events & kItemAttributesChanged) != 0) {
        filter |= FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY | FILE_NOTIFY_CHANGE_CREATION;
    }
    return filter;
}

// The event for one of the system's actions, among those asked for.
std::uint32_t EventOf(DWORD action, std::uint32_t asked) {
    switch (action) {
    case FILE_ACTION_ADDED: return kItemCreated & asked;
    case FILE_ACTION_REMOVED: return kItemDeleted & asked;
    case FILE_ACTION_RENAMED_OLD_NAME: return kItemMovedOut & asked;
    case FILE_ACTION_RENAMED_NEW_NAME: return kItemMovedIn & asked;
    case FILE_ACTION_MODIFIED:
        // One action for content, times and attributes alike. Reported as an
        // attribute change where that is asked for: whoever moved an item's
        // change time itself compares the item's state to tell its own touch
        // from a real change, as it does on Linux.
        if ((asked & kItemAttributesChanged) != 0) {
            return kItemAttributesChanged;
        }
        return asked & kItemModified;
    default: return 0;
    }
}

struct QueuedEvent {
    int watch;
    std::uint32_t events;
    std::optional<std::string> name;
};

class WatchedFolder {
public:
    WatchedFolder(windows::Source& owner, HANDLE folder, std::uint32_t events) : m_events(events), m_read(owner) {
        m_folder.Reset(folder);
    }

    HANDLE Handle() const { return m_folder.Get(); }
    std::uint32_t Events() const { return m_events; }
    const std::uint8_t* Notices() const { return m_notices.get(); }

    // False when the folder cannot be watched (any more).
    bool ReadNext() {
        OVERLAPPED* overlapped = m_read.Begin(m_folder.Get());
        const bool started = ReadDirectoryChangesW(m_folder.Get(), m_notices.get(), kNoticeRoom, FALSE,
                                                   Filter(m_events), nullptr, overlapped, nullptr) != 0;
        return m_read.Started(started, started ? 0 : GetLastError());
    }

private:
    OwnedHandle m_folder{INVALID_HANDLE_VALUE};
    std::uint32_t m_events;
    // Aligned for the notices' words, as what new gives is.
    std::unique_ptr<std::uint8_t[]> m_notices = std::make_unique_for_overwrite<std::uint8_t[]>(kNoticeRoom);
    // Last, so that the read is cancelled while the folder is still open.
    windows::OperationSlot m_read;
};

class Notices : public windows::Source {
public:
    std::uint32_t Readiness() const override { return m_queue.empty() ? 0U : std::uint32_t{kReadable}; }

    void Completed(windows::Operation& operation, DWORD bytes, DWORD error) override {
        const auto watch = FindByHandle(operation.handle);
        if (watch == m_watches.end()) {
            return;
        }
        const int number = watch->first;
        WatchedFolder& folder = *watch->second;
        if (error == ERROR_NOTIFY_ENUM_DIR || (error == 0 && bytes == 0)) {
            // More changed than the notice could hold.
            m_queue.push_back({-1, kEventsLost, std::nullopt});
        } else if (error != 0) {
            // The folder went, or its volume did: the watch ends.
            m_queue.push_back({number, kFolderDeleted | kWatchEnded, std::nullopt});
            m_watches.erase(watch);
            return;
        } else {
            Queue(number, folder, bytes);
        }
        if (!folder.ReadNext()) {
            m_queue.push_back({number, kWatchEnded, std::nullopt});
            m_watches.erase(number);
        }
    }

    int Add(const std::string& path, std::uint32_t events) {
        const HANDLE handle = CreateFileW(windows::LongName(path).c_str(), FILE_LIST_DIRECTORY,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            errno = ENOENT;
            return -1;
        }
        BY_HANDLE_FILE_INFORMATION facts{};
        if (!GetFileInformationByHandle(handle, &facts) || (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            CloseHandle(handle);
            errno = ENOTDIR;
            return -1;
        }
        auto folder = std::make_unique<WatchedFolder>(*this, handle, events);
        if (!windows::TieToPort(handle) || !folder->ReadNext()) {
            errno = EACCES;
            return -1;
        }
        const int number = m_next++;
        m_watches.emplace(number, std::move(folder));
        return number;
    }

    void Remove(int watch) { m_watches.erase(watch); }

    std::vector<QueuedEvent> Take() { return std::exchange(m_queue, {}); }

private:
    std::map<int, std::unique_ptr<WatchedFolder>>::iterator FindByHandle(HANDLE handle) {
        for (auto watch = m_watches.begin(); watch != m_watches.end(); ++watch) {
            if (watch->second->Handle() == handle) {
                return watch;
            }
        }
        return m_watches.end();
    }

    void Queue(int number, const WatchedFolder& folder, DWORD bytes) {
        constexpr std::size_t kHead = offsetof(FILE_NOTIFY_INFORMATION, FileName);
        for (std::size_t offset = 0; offset + kHead <= bytes;) {
            // The words before the name only: a short name ends the notice
            // before the structure's own end.
            FILE_NOTIFY_INFORMATION notice{};
            std::memcpy(&notice, folder.Notices() + offset, kHead);
            const std::size_t nameOffset = offset + kHead;
            const std::size_t units = std::min<std::size_t>(notice.FileNameLength, bytes - nameOffset) / 2;
            std::u16string name(units, u'\0');
            std::memcpy(name.data(), folder.Notices() + nameOffset, units * 2);
            if (const std::uint32_t event = EventOf(notice.Action, folder.Events()); event != 0) {
                m_queue.push_back({number, event, Utf8(name)});
            }
            if (notice.NextEntryOffset == 0) {
                break;
            }
            offset += notice.NextEntryOffset;
        }
    }

    std::map<int, std::unique_ptr<WatchedFolder>> m_watches;
    std::vector<QueuedEvent> m_queue;
    int m_next = 1;
};

Notices* NoticesOf(const UniqueFd& notifier) { return windows::FindSourceOf<Notices>(notifier.Get()); }

}  // namespace

FolderChangeNotifier::FolderChangeNotifier() : m_fd(windows::AddDescriptor(std::make_unique<Notices>())) {}

int FolderChangeNotifier::Watch(const std::string& path, std::uint32_t events) {
    Notices* notices = NoticesOf(m_fd);
    if (notices == nullptr) {
        errno = EBADF;
        return -1;
    }
    return notices->Add(path, events);
}

void FolderChangeNotifier::Unwatch(int watch) {
    if (Notices* notices = NoticesOf(m_fd)) {
        notices->Remove(watch);
    }
}

void FolderChangeNotifier::ReadEvents(const std::function<void(const Event&)>& take) {
    Notices* notices = NoticesOf(m_fd);
    if (notices == nullptr) {
        return;
    }
    // What finished already, whether or not a poller has handed it over yet.
    windows::DispatchCompletions(0);
    for (const QueuedEvent& event : notices->Take()) {
        take({event.watch, event.events, event.name ? event.name->c_str() : nullptr});
    }
}

}  // namespace platform
