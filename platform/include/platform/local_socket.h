// Local (AF_UNIX) sockets at a path: the pipes, their server and the debug
// output all name their sockets by file and claim those files alike.
#pragma once

#include <sys/un.h>

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// The address of the socket file `path`. An address holds at most 107 bytes
// of path, so a longer one is reached through a descriptor of its folder
// (/proc/self/fd/N/NAME), which stays open while the address lives: a socket
// works in a folder of any depth.
class LocalSocketAddress {
public:
    // None, with errno set, when the folder of a long path cannot be opened
    // or the file's own name does not fit (ENAMETOOLONG).
    static std::optional<LocalSocketAddress> Of(const std::string& path);

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t Size() const { return sizeof m_address; }

private:
    LocalSocketAddress() = default;

    sockaddr_un m_address{};
    UniqueFd m_folder;
};

enum class LocalSocketClaim { Bound, AlreadyServed, Failed };

// Binds `socket` to `path`. A socket file there that nobody answers on was
// left by a process that died, and is replaced; one that answers belongs to
// a live process and is left alone (AlreadyServed). Failed leaves errno set.
LocalSocketClaim BindLocalSocket(int socket, const std::string& path);

// Room for the control data of a message that passes one file.
inline constexpr std::size_t kPassedFileRoom = CMSG_SPACE(sizeof(int));

// Sends `bytes` as one message on `socket`, passing `file` with it unless it
// is negative; what sendmsg returns.
ssize_t SendWithFile(int socket, std::span<const std::uint8_t> bytes, int file, int flags);

// The file passed with the received `message`, if any; any other is closed.
UniqueFd PassedFile(const msghdr& message);

// Receives one message on `socket` into `bytes`, and in `file` the file
// passed with it, if any (close-on-exec); what recvmsg returns. Add MSG_TRUNC
// to `flags` to learn the whole length of a message longer than `bytes`.
ssize_t ReceiveWithFile(int socket, std::span<std::uint8_t> bytes, int flags, UniqueFd& file);

}  // namespace platform
