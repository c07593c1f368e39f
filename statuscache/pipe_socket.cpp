/*
 * Claims a path as a local packet socket, hands out connections from it and removes the file on
 * destruction. Open fills in the descriptor, the path and the file's device and inode together,
 * only once the socket listens. StillOurs later compares that identity with what stands at the
 * path, and the destructor asks it first, so that a file put there by a successor stays.
 */
#include "statuscache/pipe_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/local_socket.h"

namespace tarnwick::statuscache {

PipeSocket::~PipeSocket() {
    if (!m_socket.Valid()) {
        return;
    }
    m_socket.Reset();
    // Leaving, nothing more can be done when the file cannot go: the next
    // instance finds it refusing connections and replaces it.
    if (StillOurs()) {
        unlink(m_path.c_str());
    }
}

PipeSocket::Claim PipeSocket::Open(const std::string& path) {
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) {
        return Claim::Failed;
    }
    switch (platform::BindLocalSocket(socket.Get(), path)) {
    case platform::LocalSocketClaim::AlreadyServed: return Claim::AlreadyServed;
    case platform::LocalSocketClaim::Failed: return Claim::Failed;
    case platform::LocalSocketClaim::Bound: break;
    }
    struct stat info {};
    if (listen(socket.Get(), 64) != 0 || stat(path.c_str(), &info) != 0) {
        return Claim::Failed;
    }
    m_socket = std::move(socket);
    m_path = path;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    return Claim::Listening;
}

bool PipeSocket::StillOurs() const {
    struct stat info {};
    // Without following links: a symbolic link put at the path counts as a replacement. Before a
    // successful Open the path is empty and the answer is false.
    return !m_path.empty() && lstat(m_path.c_str(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode;
}

platform::UniqueFd PipeSocket::Accept() {
    for (;;) {
        platform::UniqueFd client(accept4(m_socket.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client.Valid()) {
            return client;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        // A peer that fails this check is closed as `client` leaves its scope, and the loop takes
        // the next one, so a refused connection never looks like an empty queue.
        if (getsockopt(client.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid()) {
            return client;
        }
    }
}

}  // namespace tarnwick::statuscache
