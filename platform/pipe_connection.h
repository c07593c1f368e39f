// The client end of one pipe connection: its socket, and the memory channel
// it offers the server with its first request (see platform/message_channel.h).
// Until the server's reply shows that it took the channel, every message goes
// over the socket; a server that does not know channels never notices the
// offer, as a receive without room for passed files drops them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>

#include "platform/message_channel.h"
#include "platform/unique_fd.h"
#include "platform/windows.h"

namespace platform {

struct ReceiveResult {
    DWORD status;  // ERROR_SUCCESS, ERROR_IO_PENDING while nothing arrived, or the failure
    DWORD bytes;
};

class PipeConnection {
public:
    // `offer` may be null: the connection then stays on its socket.
    // `server` is the process that serves the pipe.
    PipeConnection(UniqueFd socket, std::unique_ptr<MessageChannel> offer, pid_t server);

    // Sends one request; false with errno set when it cannot go.
    bool Send(const void* request, DWORD size);

    // The reply if it arrives within a moment: a short spin on the channel,
    // a receive that does not wait on the socket.
    ReceiveResult ReceiveSoon(void* buffer, DWORD size);

    // Receives one reply into `buffer`, waiting up to `milliseconds`. A longer
    // reply fills the buffer and fails with ERROR_MORE_DATA; the rest of it is
    // gone, as the transaction counts as failed anyway. The end of the
    // connection fails with ERROR_BROKEN_PIPE as soon as it happens. A server
    // that is stopped cannot answer before someone continues it, so waiting
    // on for it only holds the caller: once it is seen stopped, the receive
    // fails with ERROR_SEM_TIMEOUT, as though its time had run out.
    ReceiveResult Receive(void* buffer, DWORD size, DWORD milliseconds);

    // Wakes a waiter and fails every later call.
    void Shutdown();

private:
    // Offering: the channel goes with the next request; Offered: it went, and
    // the reply tells whether the server took it.
    enum class Road { Socket, Offering, Offered, Channel };

    // One wait for the reply, on whichever road the connection takes.
    ReceiveResult ReceiveWithin(void* buffer, DWORD size, DWORD milliseconds);
    ReceiveResult AwaitReply(void* buffer, DWORD size, DWORD milliseconds);
    bool TakeReply(void* buffer, DWORD size, ReceiveResult& result);
    // One message of the socket; a signal does not restart the wait's full time.
    ReceiveResult ReceiveMessage(void* buffer, DWORD size, DWORD milliseconds);
    // ERROR_IO_PENDING with errno EINTR when a signal cut it short.
    ReceiveResult ReceiveOnce(void* buffer, DWORD size, DWORD milliseconds);
    bool WaitAtMost(DWORD milliseconds);

    UniqueFd m_socket;
    std::unique_ptr<MessageChannel> m_channel;
    pid_t m_server;
    std::atomic<Road> m_road;
    // The wait a blocking receive makes now; a new socket has none.
    std::atomic<DWORD> m_timeout{INFINITE};
};

}  // namespace platform
