/*
 * Turns paths into Unix socket addresses, claims such a path for a server, and sends or receives
 * one open file along with bytes. A claim builds the address, tries to bind, and on a name in use
 * probes whether a server answers before it removes the file and binds again. Failures are left in
 * errno for the caller. The file travels as an SCM_RIGHTS control message, which the receiving
 * side unpacks into a UniqueFd that owns the descriptor.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/unique_fd.h"
#include "syscalls.h"

namespace platform {
namespace {

bool Bind(int socket, const LocalSocketAddress& address) {
    return sys::Bind(socket, address.Get(), address.Size()) == 0;
}

// Asked with a socket of the same type as the one to be bound there. The
// probe does not wait: a server whose queue of connections is full is as
// alive as one that takes the probe at once.
bool SomebodyAnswers(int socket, const LocalSocketAddress& address) {
    int type = 0;
    socklen_t size = sizeof type;
    // A stream socket cannot connect to a datagram one, so a probe of another type would fail even
    // with a live server.
    if (sys::Getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
        return false;
    }
    const UniqueFd probe(sys::Socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe.Valid()) {
        return false;
    }
    return sys::Connect(probe.Get(), address.Get(), address.Size()) == 0 || errno == EAGAIN;
}

}  // namespace

// The address owns the folder descriptor that a long path is reached through, so it has to live
// until bind or connect has returned.
std::optional<LocalSocketAddress> LocalSocketAddress::Of(const std::string& path) {
    LocalSocketAddress address;
    address.m_address.sun_family = AF_UNIX;
    std::string reachable = path;
    // With the 108 bytes of Linux, a path of 107 fits with its null, and one of 108 takes the
    // detour through its folder.
    if (path.size() >= sizeof address.m_address.sun_path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        address.m_folder =
            UniqueFd(sys::Open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!address.m_folder.Valid()) {
            return std::nullopt;
        }
        // With the folder open as descriptor 5, the name "/s.sock" becomes
        // "/proc/self/fd/5/s.sock".
        reachable = "/proc/self/fd/" + std::to_string(address.m_folder.Get()) + path.substr(slash);
    }
    // The last part of the path may by itself be too long.
    if (reachable.size() >= sizeof address.m_address.sun_path) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    std::memcpy(address.m_address.sun_path, reachable.c_str(), reachable.size() + 1);
    return address;
}

LocalSocketClaim BindLocalSocket(int socket, const std::string& path) {
    const auto address = LocalSocketAddress::Of(path);
    if (!address) {
        return LocalSocketClaim::Failed;
    }
    if (Bind(socket, *address)) {
        return LocalSocketClaim::Bound;
    }
    // A socket file left behind by a server that ended gives EADDRINUSE too, so only this error
    // leads on to the probe.
    if (errno != EADDRINUSE) {
        return LocalSocketClaim::Failed;
    }
    if (SomebodyAnswers(socket, *address)) {
        return LocalSocketClaim::AlreadyServed;
    }
    // Should the file vanish in between, the second bind takes the name all the same.
    if (sys::Unlink(path.c_str()) != 0 && errno != ENOENT) {
        return LocalSocketClaim::Failed;
    }
    return Bind(socket, *address) ? LocalSocketClaim::Bound : LocalSocketClaim::Failed;
}

// A negative file sends the bytes alone. The receiver gets a duplicate, so the caller still owns
// and closes its own descriptor.
ssize_t SendWithFile(int socket, std::span<const std::uint8_t> bytes, int file, int flags) {
    iovec data{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[kPassedFileRoom] = {};
    if (file >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* part = CMSG_FIRSTHDR(&message);
        part->cmsg_level = SOL_SOCKET;
        part->cmsg_type = SCM_RIGHTS;
        part->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(part), &file, sizeof(file));
    }
    return sys::Sendmsg(socket, &message, flags);
}

UniqueFd PassedFile(const msghdr& message) {
    UniqueFd first;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr;
         part = CMSG_NXTHDR(const_cast<msghdr*>(&message), part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // cmsg_len includes the header: with 16 bytes of header, a length of 24 means two
        // descriptors.
        const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof(fd));
            // Owning each one at once closes those after the first, which would otherwise stay
            // open in this process.
            UniqueFd passed(fd);
            if (!first.Valid()) {
                first = std::move(passed);
            }
        }
    }
    return first;
}

ssize_t ReceiveWithFile(int socket, std::span<std::uint8_t> bytes, int flags, UniqueFd& file) {
    iovec data{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[kPassedFileRoom];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // Close-on-exec is set on arrival, leaving no moment in which a program started by another
    // thread could inherit the file.
    const ssize_t length = sys::Recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC);
    // Replaces, and so closes, whatever file held before, on failure too.
    file = length >= 0 ? PassedFile(message) : UniqueFd();
    return length;
}

}  // namespace platform
