/*
 * Collects inotify events from watched folders and tells whether, and how often, one came for a
 * path. Take moves the kernel's queue into m_seen; Await, Count and Forget each do that first, so
 * events queued before the call are included.
 */
#include "tests/support/folder_events.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tarnwick::test {

FolderEvents::FolderEvents() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

bool FolderEvents::Watch(const std::string& folder, std::uint32_t mask) {
    const int watch = inotify_add_watch(m_fd.Get(), folder.c_str(), mask);
    if (watch < 0) {
        return false;
    }
    // Events carry just the watch descriptor, so this leads back to the folder as spelled here.
    // Await and Count compare text and need the same spelling.
    m_folders[watch] = folder;
    return true;
}

void FolderEvents::Take(int timeoutMs) {
    pollfd ready{m_fd.Get(), POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) {
        return;
    }
    alignas(inotify_event) char buffer[16384];
    ssize_t length = 0;
    // The descriptor is non-blocking, so reading stops when the queue is empty. Records vary in
    // length: a 16-byte header with a len of 16 moves the offset by 32.
    while ((length = read(m_fd.Get(), buffer, sizeof buffer)) > 0) {
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            const std::string& folder = m_folders[event.wd];
            m_seen.push_back(
                {event.len > 0 ? folder + "/" + (buffer + offset + sizeof(inotify_event)) : folder, event.mask});
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

bool FolderEvents::Await(const std::string& path, std::uint32_t mask, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Count(path, mask) > 0) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Events for other paths end this wait too, hence the loop.
        Take(static_cast<int>(left.count()));
    }
}

std::size_t FolderEvents::Count(const std::string& path, std::uint32_t mask) {
    Take(0);
    return static_cast<std::size_t>(std::count_if(m_seen.begin(), m_seen.end(), [&](const Event& event) {
        return event.path == path && (event.mask & mask) != 0;
    }));
}

void FolderEvents::Forget() {
    // Otherwise events still queued would be counted later.
    Take(0);
    m_seen.clear();
}

}  // namespace tarnwick::test
