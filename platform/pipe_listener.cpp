/*
 * Serves the listening end of a pipe on a local socket bound to a file. Opening claims the path
 * and records the file's identity, which later tells whether the path still leads to this socket.
 * Accepted connections then carry requests, replies and doorbells through the free functions, none
 * of which waits.
 */
#include "platform/pipe_listener.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/local_socket.h"
#include "platform/posix.h"
#include "syscalls.h"

namespace platform {
namespace {

// A client that has left gives an error instead of SIGPIPE, and a full socket fails the send
// instead of blocking.
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

}  // namespace

std::string ListeningAddress(std::u16string_view pipeName, std::string& why) {
    std::string path = PipeSocketPath(pipeName);
    if (path.empty()) {
        // Saved at once, as the calls below may change errno.
        const int error = errno;
        why = std::system_category().message(error);
        // EINVAL means the name itself was refused, so listing folders would mislead.
        if (error != EINVAL) {
            std::string tried;
            for (const std::string& folder : PrivateFolderCandidates()) {
                tried += (tried.empty() ? "" : ", ") + folder;
            }
            why = "no runtime folder of this user alone among " + tried + " (" + why +
                  "); 'tarnwick doctor' says what to do";
        }
    }
    return path;
}

PipeListener::~PipeListener() {
    if (!m_socket.Valid()) {
        return;
    }
    m_socket.Reset();
    // Leaving, nothing more can be done when the file cannot go: the next
    // instance finds it refusing connections and replaces it.
    if (StillOurs()) {
        (void)sys::Unlink(m_path.c_str());
    }
}

PipeListener::Claim PipeListener::Open(const std::string& path) {
    UniqueFd socket(sys::Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) {
        return Claim::Failed;
    }
    switch (BindLocalSocket(socket.Get(), path)) {
    case LocalSocketClaim::AlreadyServed: return Claim::AlreadyServed;
    case LocalSocketClaim::Failed: return Claim::Failed;
    case LocalSocketClaim::Bound: break;
    }
    if (sys::Listen(socket.Get(), 64) != 0) {
        return Claim::Failed;
    }
    const auto file = ReadFileFacts(path, Links::Follow);
    if (!file) {
        return Claim::Failed;
    }
    // Members change only once every step has succeeded, so a failed Open leaves them as they
    // were.
    m_socket = std::move(socket);
    m_path = path;
    m_file = file->identity;
    return Claim::Listening;
}

bool PipeListener::StillOurs() const {
    if (m_path.empty()) {
        return false;
    }
    const auto file = ReadFileFacts(m_path, Links::Keep);
    return file && file->identity == m_file;
}

// The socket's file can be removed or replaced while the socket itself goes on listening.
bool PipeListener::CanLoseItsName() { return true; }

UniqueFd PipeListener::Accept() {
    for (;;) {
        UniqueFd client(sys::Accept4(m_socket.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client.Valid()) {
            return client;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        // A peer of another user is dropped as `client` leaves scope, and the loop takes the next
        // one.
        if (sys::Getsockopt(client.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid()) {
            return client;
        }
    }
}


std::ptrdiff_t ReceiveRequest(int connection, std::span<std::uint8_t> bytes, UniqueFd& file) {
    // MSG_TRUNC asks for the message's full length: 100 bytes sent into a span of 64 report 100,
    // with 64 stored.
    return ReceiveWithFile(connection, bytes, MSG_TRUNC | MSG_DONTWAIT, file);
}

bool SendReply(int connection, std::span<const std::uint8_t> reply, int file) {
    return SendWithFile(connection, reply, file, kSendFlags) == static_cast<ssize_t>(reply.size());
}

bool TakeDoorbell(int connection) {
    char doorbell = 0;
    const ssize_t size = sys::Recv(connection, &doorbell, 1, MSG_TRUNC | MSG_DONTWAIT);
    // Having no doorbell to take is no failure; zero, the end of the stream, and other errors are.
    return size > 0 || (size < 0 && (errno == EAGAIN || errno == EINTR));
}


}  // namespace platform
