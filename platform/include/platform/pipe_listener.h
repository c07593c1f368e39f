// The server end of a named pipe, one per pipe name, taking connections of
// this user only: on Linux a SOCK_SEQPACKET socket at the pipe's path, on
// Windows message-mode instances of the pipe itself
// (platform/windows/pipe_listener.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_facts.h"
#include "platform/unique_fd.h"

namespace platform {

class PipeListener {
public:
    enum class Claim { Listening, AlreadyServed, Failed };

    PipeListener() = default;
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Binds `path` (see ListeningAddress), in a folder of any depth. A socket left there by a
    // process that died is replaced; one that still accepts connections
    // belongs to a running instance. Failed leaves errno set.
    Claim Open(const std::string& path);

    int Descriptor() const { return m_socket.Get(); }
    // False once the socket file was removed or replaced by someone else.
    bool StillOurs() const;
    // Whether StillOurs() can ever turn false: a socket file can be removed,
    // a Windows pipe's name cannot be taken from its server.
    static bool CanLoseItsName();
    // A new connection, non-blocking, from a process of this user; an empty
    // one, with errno saying why, when none is waiting or none can be taken.
    // Connections of other users are closed at once.
    UniqueFd Accept();

private:
    UniqueFd m_socket;
    std::string m_path;
    FileIdentity m_file;
};

// What Open takes for the pipe `pipeName`: the socket file in the user's
// private folder on Linux, the pipe's name itself on Windows. Empty when
// there is none; `why` then says why, for the user who runs the server by
// hand.
std::string ListeningAddress(std::u16string_view pipeName, std::string& why);

// What the server does on a connection it accepted; none of it waits, and a
// client that went makes it fail rather than end the process.

// One message and the file passed with it, if any (closed on exec); its
// whole length even when it is longer than `bytes`, so that a longer one is
// refused rather than read in part; -1 with errno set on failure.
std::ptrdiff_t ReceiveRequest(int connection, std::span<std::uint8_t> bytes, UniqueFd& file);
// Sends `reply` as one message, passing `file` with it unless it is
// negative; whether it went whole.
bool SendReply(int connection, std::span<const std::uint8_t> reply, int file);
// Takes the doorbell of a client on a message channel, if one came; false
// once the client went or the connection failed.
bool TakeDoorbell(int connection);

}  // namespace platform
