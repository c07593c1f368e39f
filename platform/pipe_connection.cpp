#include "pipe_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "errors.h"
#include "platform/local_socket.h"
#include "process_state.h"
#include "syscalls.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a reply is awaited before the server is looked at. A reply comes
// within microseconds, or within a walk that takes longer than this anyway;
// a server that cannot run is found out within it.
constexpr DWORD kServerLookMs = 10;

// Milliseconds left until `deadline`, rounded up; INFINITE stays so.
DWORD Left(DWORD milliseconds, Clock::time_point deadline) {
    if (milliseconds == INFINITE) {
        return INFINITE;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, INFINITE - 1));
}

}  // namespace

PipeConnection::PipeConnection(UniqueFd socket, std::unique_ptr<MessageChannel> offer, pid_t server)
    : m_socket(std::move(socket)),
      m_channel(std::move(offer)),
      m_server(server),
      m_road(m_channel ? Road::Offering : Road::Socket) {}

bool PipeConnection::Send(const void* request, DWORD size) {
    const Road road = m_road.load();
    if (road == Road::Channel) {
        if (size > MessageChannel::kSlotCapacity) {
            errno = EMSGSIZE;
            return false;
        }
        if (m_channel->PostRequest({static_cast<const std::uint8_t*>(request), size})) {
            return true;
        }
        return RingDoorbell(m_socket.Get());
    }
    const int offer = road == Road::Offering ? m_channel->File() : -1;
    if (SendWithFile(m_socket.Get(), {static_cast<const std::uint8_t*>(request), size}, offer, MSG_NOSIGNAL) < 0) {
        return false;
    }
    if (road == Road::Offering) {
        m_road.store(Road::Offered);
    }
    return true;
}

ReceiveResult PipeConnection::ReceiveSoon(void* buffer, DWORD size) {
    if (m_road.load() != Road::Channel) {
        return ReceiveMessage(buffer, size, 0);
    }
    ReceiveResult result{ERROR_IO_PENDING, 0};
    MessageChannel::SpinUntil([&] { return TakeReply(buffer, size, result); }, MessageChannel::kSpinLimit);
    return result;
}

ReceiveResult PipeConnection::Receive(void* buffer, DWORD size, DWORD milliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const DWORD left = Left(milliseconds, deadline);
        const DWORD look = std::min(left, kServerLookMs);
        const ReceiveResult result = ReceiveWithin(buffer, size, look);
        if (result.status != ERROR_IO_PENDING || look == left) {
            return result;
        }
        if (StateOfProcess(m_server) == ProcessState::Stopped) {
            return {ERROR_SEM_TIMEOUT, 0};
        }
    }
}

ReceiveResult PipeConnection::ReceiveWithin(void* buffer, DWORD size, DWORD milliseconds) {
    return m_road.load() == Road::Channel ? AwaitReply(buffer, size, milliseconds)
                                          : ReceiveMessage(buffer, size, milliseconds);
}

void PipeConnection::Shutdown() {
    // Fails only for a socket that is not connected, which has no waiter.
    (void)sys::Shutdown(m_socket.Get(), SHUT_RDWR);
}

ReceiveResult PipeConnection::AwaitReply(void* buffer, DWORD size, DWORD milliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    ReceiveResult result{ERROR_IO_PENDING, 0};
    for (;;) {
        if (TakeReply(buffer, size, result)) {
            return result;
        }
        // Said before the last look, so that a reply posted after it rings.
        m_channel->SetClientSleeping(true);
        if (TakeReply(buffer, size, result)) {
            return result;
        }
        // The doorbell, the end of the connection, or nothing in time. A
        // doorbell may be one left over from an earlier reply: look again.
        char doorbell = 0;
        const ReceiveResult rung = ReceiveMessage(&doorbell, 1, Left(milliseconds, deadline));
        if (rung.status == ERROR_IO_PENDING) {
            m_channel->SetClientSleeping(false);
            return TakeReply(buffer, size, result) ? result : rung;
        }
        if (rung.status != ERROR_SUCCESS && rung.status != ERROR_MORE_DATA) {
            // A server that answered and then closed the connection with our
            // doorbells unread makes the wait fail, but its reply is there.
            return TakeReply(buffer, size, result) ? result : rung;
        }
    }
}

bool PipeConnection::TakeReply(void* buffer, DWORD size, ReceiveResult& result) {
    const auto length = m_channel->TakeReply({static_cast<std::uint8_t*>(buffer), size});
    if (!length) {
        return false;
    }
    if (*length > MessageChannel::kSlotCapacity) {
        result = {ERROR_INVALID_DATA, 0};  // a slot that claims more than it holds
    } else if (*length > size) {
        result = {ERROR_MORE_DATA, size};
    } else {
        result = {ERROR_SUCCESS, static_cast<DWORD>(*length)};
    }
    return true;
}

ReceiveResult PipeConnection::ReceiveMessage(void* buffer, DWORD size, DWORD milliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const ReceiveResult result = ReceiveOnce(buffer, size, Left(milliseconds, deadline));
        if (result.status != ERROR_IO_PENDING || errno != EINTR || Left(milliseconds, deadline) == 0) {
            return result;
        }
    }
}

ReceiveResult PipeConnection::ReceiveOnce(void* buffer, DWORD size, DWORD milliseconds) {
    if (milliseconds != 0 && !WaitAtMost(milliseconds)) {
        return {ErrorFromErrno(errno), 0};
    }
    iovec data{buffer, size};
    // Room for the sender's credentials and for the file of a server that
    // takes the channel; a file beyond that room is closed on arrival.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + kPassedFileRoom];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    errno = 0;
    const ssize_t length =
        sys::Recvmsg(m_socket.Get(), &message, MSG_TRUNC | MSG_CMSG_CLOEXEC | (milliseconds == 0 ? MSG_DONTWAIT : 0));
    if (length < 0) {
        return {errno == EAGAIN || errno == EINTR ? ERROR_IO_PENDING : ErrorFromErrno(errno), 0};
    }
    // An empty message and the end of the stream both read as nothing; only a
    // message comes with its sender's credentials (see Connect).
    const UniqueFd passed = PassedFile(message);
    bool credentials = false;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        credentials = credentials || part->cmsg_type == SCM_CREDENTIALS;
    }
    if (length == 0 && !credentials) {
        return {ERROR_BROKEN_PIPE, 0};
    }
    // The reply to the request that offered the channel says whether the server took it.
    if (m_road.load() == Road::Offered) {
        m_road.store(passed.Valid() && m_channel->IsFile(passed.Get()) ? Road::Channel : Road::Socket);
    }
    if (static_cast<std::size_t>(length) > size) {
        return {ERROR_MORE_DATA, size};
    }
    return {ERROR_SUCCESS, static_cast<DWORD>(length)};
}

bool PipeConnection::WaitAtMost(DWORD milliseconds) {
    if (m_timeout.load() == milliseconds) {
        return true;
    }
    timeval limit{};
    if (milliseconds != INFINITE) {
        limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
        limit.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    }
    if (sys::Setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
        return false;
    }
    m_timeout.store(milliseconds);
    return true;
}

}  // namespace platform
