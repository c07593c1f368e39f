/*
 * Changes this process's current folder for a scope, and inspects other processes from outside: a
 * socket's server by connecting to it, descriptors and inotify watches through /proc.
 * AwaitListening repeats the connection attempt and sleeps on inotify while the socket's file does
 * not exist.
 */
#include "tests/support/process_view.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/local_socket.h"
#include "platform/unique_fd.h"

namespace tarnwick::test {

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder)
    : m_previous(std::filesystem::current_path().string()) {
    std::filesystem::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
    // A destructor must not throw, so a previous folder that is gone leaves the current one in
    // place.
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
}

pid_t SocketServerProcess(const std::string& socketPath) {
    const auto address = platform::LocalSocketAddress::Of(socketPath);
    if (!address) {
        return -1;
    }
    // This makes a real connection, which the server sees open and close. The socket types must
    // match, or connect fails. SO_PEERCRED then names the process at the listening end.
    const platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ucred peer{};
    socklen_t size = sizeof(peer);
    const bool found = fd.Valid() && connect(fd.Get(), address->Get(), address->Size()) == 0 &&
                       getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    return found ? peer.pid : -1;
}

bool AwaitListening(const std::string& socketPath, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::filesystem::path path(socketPath);
    // Watched before the first look, so that a file made in between is seen.
    const platform::UniqueFd changes(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!changes.Valid() || inotify_add_watch(changes.Get(), path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        return false;
    }
    for (;;) {
        if (SocketServerProcess(socketPath) > 0) {
            return true;
        }
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of ending early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
            // Bound but not listening yet: nothing tells when the server
            // gets from its bind to its listen, a few instructions later.
            std::this_thread::yield();
            continue;
        }
        pollfd ready{changes.Get(), POLLIN, 0};
        poll(&ready, 1, static_cast<int>(left.count()));
        alignas(inotify_event) char events[4096];
        // Events left unread would make the next poll return at once.
        while (read(changes.Get(), events, sizeof events) > 0) {
        }
    }
}

// Sockets and pipes appear as names such as "socket:[123]". For a process that is gone the list is
// empty. A descriptor closed during the listing gives an empty string.
std::vector<std::string> OpenFilesOf(pid_t pid) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        files.push_back(std::filesystem::read_symlink(entry.path(), error).string());
    }
    return files;
}

std::size_t InotifyWatchesOf(pid_t pid) {
    std::size_t watches = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            // The kernel writes one such line per watch in the fdinfo of an inotify descriptor.
            watches += line.starts_with("inotify wd:") ? 1 : 0;
        }
    }
    return watches;
}

}  // namespace tarnwick::test
