// The server end of the status pipe: a SOCK_SEQPACKET socket at the pipe's
// path, one per pipe name.
#pragma once

#include <string>
#include <sys/types.h>

#include "platform/unique_fd.h"

namespace tarnwick::statuscache {

class PipeSocket {
public:
    enum class Claim { Listening, AlreadyServed, Failed };

    PipeSocket() = default;
    ~PipeSocket();
    PipeSocket(const PipeSocket&) = delete;
    PipeSocket& operator=(const PipeSocket&) = delete;

    // Binds `path`. A socket left there by a process that died is replaced;
    // one that still accepts connections belongs to a running instance.
    Claim Open(const std::string& path);

    int Descriptor() const { return m_socket.Get(); }
    // False once the socket file was removed or replaced by someone else.
    bool StillOurs() const;
    // A new connection, non-blocking, from a process of this user; an empty
    // one, with errno saying why, when none is waiting or none can be taken.
    // Connections of other users are closed at once.
    platform::UniqueFd Accept();

private:
    platform::UniqueFd m_socket;
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

}  // namespace tarnwick::statuscache
