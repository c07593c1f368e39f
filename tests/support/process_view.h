// Processes as tests place and see them: this one's current folder, and of
// another, whether it serves a socket and where its descriptors lead.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick::test {

// Makes `folder` the current folder for as long as it lives, then returns to
// the one before.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::string& folder);
    ~ScopedCurrentFolder();
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    std::string m_previous;
};

// The process that listens on the local socket `socketPath`, or -1.
pid_t SocketServerProcess(const std::string& socketPath);

// Waits until a process listens on the local socket `socketPath`, at most
// for `timeout`; false when none does by then. The socket's file is awaited
// through inotify, so the wait takes no longer than the server's start.
bool AwaitListening(const std::string& socketPath, std::chrono::milliseconds timeout);

// The targets of the descriptors of process `pid`.
std::vector<std::string> OpenFilesOf(pid_t pid);

// The inotify watches that process `pid` holds, over all its descriptors.
std::size_t InotifyWatchesOf(pid_t pid);

}  // namespace tarnwick::test
