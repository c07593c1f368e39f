// Client ends of message-mode named pipes, on local sequenced-packet sockets
// that keep message boundaries. The pipe "\\.\pipe\NAME" is the socket
// PipeSocketPath(NAME) in the user's private folder.
//
// An overlapped transaction whose reply has not arrived yet is attached to the
// event of its OVERLAPPED: a wait on that event (or GetOverlappedResult)
// receives the reply, so no background thread is needed.
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "errors.h"
#include "events.h"
#include "faults.h"
#include "kernel_object.h"
#include "pipe_connection.h"
#include "platform/local_socket.h"
#include "platform/posix.h"
#include "platform/unique_fd.h"
#include "syscalls.h"

namespace platform {
namespace {

// The status an OVERLAPPED carries while its operation runs.
constexpr ULONG_PTR kStatusPending = 0x103;

// How often WaitNamedPipeW tries a busy pipe again.
constexpr auto kBusyRetryInterval = std::chrono::milliseconds(5);

void Complete(OVERLAPPED& overlapped, const ReceiveResult& result) {
    overlapped.InternalHigh = result.bytes;
    overlapped.Internal = result.status;
}

// The connection outlives the pipe handle while a waiter still receives on it.
using SharedConnection = std::shared_ptr<PipeConnection>;

// An overlapped transaction whose reply is still outstanding. One waiter at a
// time receives, into a buffer of the transaction's own: the pipe may be
// closed meanwhile, and after that the caller's buffer is no longer ours.
// Other waiters wait for it to end.
class Transaction final : public PendingOperation {
public:
    Transaction(SharedConnection connection, void* buffer, DWORD size, OVERLAPPED* overlapped)
        : m_connection(std::move(connection)), m_buffer(buffer), m_received(size), m_overlapped(overlapped) {}

    bool Finish(DWORD milliseconds) override {
        {
            std::unique_lock guard(m_lock);
            if (m_receiving) {
                m_ended.wait_for(guard, std::chrono::milliseconds(milliseconds == INFINITE ? INT_MAX : milliseconds),
                                 [this] { return m_over; });
                return m_over;
            }
            if (m_over) {
                return true;
            }
            m_receiving = true;
        }
        // Received without the lock, so that closing the pipe never waits for us.
        const ReceiveResult result =
            m_connection->Receive(m_received.data(), static_cast<DWORD>(m_received.size()), milliseconds);
        std::lock_guard guard(m_lock);
        m_receiving = false;
        if (!m_over && result.status != ERROR_IO_PENDING) {
            std::copy_n(m_received.begin(), result.bytes, static_cast<char*>(m_buffer));
            Complete(*m_overlapped, result);
            if (m_overlapped->hEvent != nullptr) {
                SignalEvent(m_overlapped->hEvent);
            }
            m_over = true;
        }
        m_ended.notify_all();
        return m_over;
    }

    // Ends the transaction without touching the caller's buffer or record.
    void Abandon() {
        std::lock_guard guard(m_lock);
        m_over = true;
        m_ended.notify_all();
    }

    bool Ended() {
        std::lock_guard guard(m_lock);
        return m_over;
    }

    bool Uses(const OVERLAPPED* overlapped) const { return overlapped == m_overlapped; }

private:
    SharedConnection m_connection;
    void* m_buffer;
    std::vector<char> m_received;
    OVERLAPPED* m_overlapped;
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_receiving = false;
    bool m_over = false;
};

class PipeClient final : public KernelObject {
public:
    explicit PipeClient(SharedConnection connection) : m_connection(std::move(connection)) {}

    ~PipeClient() override {
        // Ends the transaction first, so the waiter that the shutdown wakes
        // leaves the caller's record alone. The shutdown fails only for a
        // socket that is not connected, which has no waiter.
        if (m_pending) {
            m_pending->Abandon();
        }
        m_connection->Shutdown();
    }

    void SetMessageMode(bool on) { m_messageMode = on; }

    BOOL Transact(const void* request, DWORD requestSize, void* reply, DWORD replySize, DWORD* bytesRead,
                  OVERLAPPED* overlapped) {
        std::lock_guard guard(m_lock);
        if (!m_messageMode) {
            SetLastError(ERROR_BAD_PIPE);
            return FALSE;
        }
        if (m_pending && !m_pending->Ended()) {
            SetLastError(ERROR_PIPE_BUSY);
            return FALSE;
        }
        m_pending.reset();
        if (!m_connection->Send(request, requestSize)) {
            return FailWithErrno();
        }
        if (overlapped == nullptr) {
            const ReceiveResult soon = m_connection->ReceiveSoon(reply, replySize);
            return Finished(soon.status == ERROR_IO_PENDING ? m_connection->Receive(reply, replySize, INFINITE) : soon,
                            bytesRead);
        }
        overlapped->Internal = kStatusPending;
        overlapped->InternalHigh = 0;
        const ReceiveResult early = m_connection->ReceiveSoon(reply, replySize);
        if (early.status != ERROR_IO_PENDING) {
            Complete(*overlapped, early);
            if (overlapped->hEvent != nullptr) {
                SignalEvent(overlapped->hEvent);
            }
            return Finished(early, bytesRead);
        }
        auto transaction = std::make_shared<Transaction>(m_connection, reply, replySize, overlapped);
        if (overlapped->hEvent != nullptr && !AttachPendingOperation(overlapped->hEvent, transaction)) {
            return FALSE;
        }
        m_pending = std::move(transaction);
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    BOOL Result(OVERLAPPED* overlapped, DWORD* bytes, bool wait) {
        std::shared_ptr<Transaction> pending;
        {
            std::lock_guard guard(m_lock);
            pending = m_pending;
        }
        if (pending && pending->Uses(overlapped)) {
            pending->Finish(wait ? INFINITE : 0);
        }
        if (overlapped->Internal == kStatusPending) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        return Finished({static_cast<DWORD>(overlapped->Internal), static_cast<DWORD>(overlapped->InternalHigh)},
                        bytes);
    }

private:
    static BOOL Finished(const ReceiveResult& result, DWORD* bytes) {
        if (bytes != nullptr) {
            *bytes = result.bytes;
        }
        if (result.status != ERROR_SUCCESS) {
            SetLastError(result.status);
            return FALSE;
        }
        return TRUE;
    }

    SharedConnection m_connection;
    std::mutex m_lock;
    bool m_messageMode = false;
    std::shared_ptr<Transaction> m_pending;
};

// A connection to a pipe's server, and the process that serves it.
struct ServerConnection {
    UniqueFd socket;
    pid_t server = 0;
};

// Connects to the pipe `name`; on failure the socket is invalid and the last
// error says why (ERROR_FILE_NOT_FOUND: no server; ERROR_PIPE_BUSY: the server
// cannot take a connection now).
ServerConnection Connect(LPCWSTR name) {
    const std::u16string_view pipeName = name == nullptr ? std::u16string_view() : std::u16string_view(name);
    if (!IsPipeName(pipeName)) {
        SetLastError(ERROR_NOT_SUPPORTED);  // only pipes are opened through this layer
        return {};
    }
    const std::string path = PipeSocketPath(pipeName);
    const auto address = path.empty() ? std::nullopt : LocalSocketAddress::Of(path);
    if (!address) {
        FailWithErrno();
        return {};
    }
    UniqueFd socket(sys::Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.Valid() || sys::Connect(socket.Get(), address->Get(), address->Size()) != 0) {
        FailWithErrno();
        return {};
    }
    // The folder is private already; a server of another user is still refused.
    ucred peer{};
    socklen_t peerSize = sizeof(peer);
    if (sys::Getsockopt(socket.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != geteuid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    // Every message received then carries credentials, which tells an empty
    // reply from a server that closed the connection.
    const int on = 1;
    if (sys::Setsockopt(socket.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        FailWithErrno();
        return {};
    }
    // Writes block like a pipe's; replies are read with explicit waits.
    const int flags = sys::Fcntl(socket.Get(), F_GETFL);
    if (flags < 0 || sys::Fcntl(socket.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        FailWithErrno();
        return {};
    }
    return {std::move(socket), peer.pid};
}

}  // namespace
}  // namespace platform

HANDLE CreateFileW(LPCWSTR fileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    using namespace platform;
    if (InjectedFailure(Api::CreateFileW)) {
        return INVALID_HANDLE_VALUE;
    }
    ServerConnection connected = Connect(fileName);
    if (!connected.socket.Valid()) {
        return INVALID_HANDLE_VALUE;
    }
    // Without a channel the connection works all the same, on its socket.
    auto connection =
        std::make_shared<PipeConnection>(std::move(connected.socket), MessageChannel::Create(), connected.server);
    HANDLE pipe = RegisterHandle(std::make_shared<PipeClient>(std::move(connection)));
    SetLastError(ERROR_SUCCESS);
    return pipe;
}

// Without a way to ask a socket whether it would accept, the wait tries a
// connection and drops it again; servers see a client that leaves at once.
BOOL WaitNamedPipeW(LPCWSTR pipeName, DWORD timeoutMs) {
    using namespace platform;
    if (InjectedFailure(Api::WaitNamedPipeW)) {
        return FALSE;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Connect(pipeName).socket.Valid()) {
            return TRUE;
        }
        if (GetLastError() != ERROR_PIPE_BUSY) {
            return FALSE;
        }
        const auto now = std::chrono::steady_clock::now();
        if (timeoutMs != INFINITE && now >= deadline) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        std::this_thread::sleep_for(
            timeoutMs == INFINITE ? kBusyRetryInterval
                                  : std::min<std::chrono::steady_clock::duration>(kBusyRetryInterval, deadline - now));
    }
}

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount, LPDWORD collectDataTimeout) {
    using namespace platform;
    if (InjectedFailure(Api::SetNamedPipeHandleState)) {
        return FALSE;
    }
    const auto client = LookupHandleAs<PipeClient>(pipe);
    if (!client) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Collection settings only apply to remote pipes; only the read mode can change.
    if (maxCollectionCount != nullptr || collectDataTimeout != nullptr ||
        (mode != nullptr && (*mode & ~PIPE_READMODE_MESSAGE) != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (mode != nullptr) {
        client->SetMessageMode(*mode == PIPE_READMODE_MESSAGE);
    }
    return TRUE;
}

BOOL TransactNamedPipe(HANDLE pipe, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize, LPDWORD bytesRead,
                       OVERLAPPED* overlapped) {
    using namespace platform;
    if (InjectedFailure(Api::TransactNamedPipe)) {
        return FALSE;
    }
    const auto client = LookupHandleAs<PipeClient>(pipe);
    if (!client) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return client->Transact(inBuffer, inSize, outBuffer, outSize, bytesRead, overlapped);
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, LPDWORD bytesTransferred, BOOL wait) {
    using namespace platform;
    if (InjectedFailure(Api::GetOverlappedResult)) {
        return FALSE;
    }
    const auto client = LookupHandleAs<PipeClient>(file);
    if (!client || overlapped == nullptr) {
        SetLastError(client ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return client->Result(overlapped, bytesTransferred, wait != FALSE);
}
