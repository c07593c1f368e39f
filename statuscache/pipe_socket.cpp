#include "statuscache/pipe_socket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::statuscache {
namespace {

bool Address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool SomeoneListens(const sockaddr_un& address) {
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const bool answered = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return answered;
}

}  // namespace

PipeSocket::~PipeSocket() {
    if (m_fd < 0) {
        return;
    }
    close(m_fd);
    if (StillOurs()) {
        unlink(m_path.c_str());
    }
}

PipeSocket::Claim PipeSocket::Open(const std::string& path) {
    sockaddr_un address{};
    if (!Address(path, address)) {
        return Claim::Failed;
    }
    m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return Claim::Failed;
    }
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EADDRINUSE) {
            return Claim::Failed;
        }
        if (SomeoneListens(address)) {
            return Claim::AlreadyServed;
        }
        unlink(path.c_str());
        if (bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return Claim::Failed;
        }
    }
    struct stat info {};
    if (listen(m_fd, 64) != 0 || stat(path.c_str(), &info) != 0) {
        return Claim::Failed;
    }
    m_path = path;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    return Claim::Listening;
}

bool PipeSocket::StillOurs() const {
    struct stat info {};
    return !m_path.empty() && lstat(m_path.c_str(), &info) == 0 && info.st_dev == m_device &&
           info.st_ino == m_inode;
}

int PipeSocket::Accept() {
    for (;;) {
        const int client = accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            return -1;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid()) {
            return client;
        }
        close(client);
    }
}

}  // namespace tarnwick::statuscache
