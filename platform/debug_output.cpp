#include "platform/debug_output.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "faults.h"
#include "platform/local_socket.h"
#include "platform/posix.h"
#include "platform/utf.h"
#include "syscalls.h"

namespace platform {
namespace {

int DatagramSocket() { return sys::Socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// One sending socket for the life of the process, made at the first text;
// never closed, as texts may still be sent while the process exits.
int SenderSocket() {
    static const int sender = DatagramSocket();
    return sender;
}

void Send(char kind, const void* text, std::size_t bytes) {
    const std::string path = DebugOutputSocketPath();
    const auto address = path.empty() ? std::nullopt : LocalSocketAddress::Of(path);
    const int sender = SenderSocket();
    if (!address || sender < 0) {
        return;
    }
    std::string datagram(1, kind);
    datagram.append(static_cast<const char*>(text), bytes);
    // Without a viewer, or with one that is behind, the text is lost.
    (void)sys::Sendto(sender, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL, address->Get(),
                      address->Size());
}

}  // namespace

std::string DebugOutputSocketPath() {
    const std::string folder = PrivateFolder();
    return folder.empty() ? std::string() : folder + "/debug-output";
}

std::string DebugMessage::Utf8() const {
    if (kind != 'W') {
        return bytes;
    }
    return platform::Utf8(Utf16FromLittleEndian(bytes));
}

DebugOutputListener::~DebugOutputListener() {
    if (m_socket.Valid()) {
        m_socket.Reset();
        // Nothing is left to do when the file cannot go: the next viewer
        // finds it stale and replaces it.
        (void)sys::Unlink(m_boundPath.c_str());
    }
}

DebugOutputListener::BindResult DebugOutputListener::Bind() {
    if (m_socket.Valid()) {
        return BindResult::Bound;
    }
    const std::string path = DebugOutputSocketPath();
    UniqueFd listener(DatagramSocket());
    if (path.empty() || !listener.Valid()) {
        return BindResult::Failed;
    }
    switch (BindLocalSocket(listener.Get(), path)) {
    case LocalSocketClaim::AlreadyServed: return BindResult::AnotherViewerIsLive;
    case LocalSocketClaim::Failed: return BindResult::Failed;
    case LocalSocketClaim::Bound: break;
    }
    m_socket = std::move(listener);
    m_boundPath = path;
    return BindResult::Bound;
}

bool DebugOutputListener::Receive(DebugMessage& message, int timeoutMs) {
    if (!m_socket.Valid()) {
        return false;
    }
    char datagram[65536];
    for (;;) {
        pollfd waiting{m_socket.Get(), POLLIN, 0};
        if (sys::Poll(&waiting, 1, timeoutMs) <= 0) {
            return false;
        }
        const ssize_t got = sys::Recv(m_socket.Get(), datagram, sizeof datagram, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        // Anything not in the wire format is not a text of ours.
        if (got >= 1 && (datagram[0] == 'W' || datagram[0] == 'A')) {
            message.kind = datagram[0];
            message.bytes.assign(datagram + 1, static_cast<std::size_t>(got - 1));
            return true;
        }
    }
}

}  // namespace platform

void OutputDebugStringW(LPCWSTR text) {
    if (platform::InjectedFailure(platform::Api::OutputDebugStringW) || text == nullptr) {
        return;
    }
    const std::string bytes = platform::LittleEndianBytes(text);
    platform::Send('W', bytes.data(), bytes.size());
}

void OutputDebugStringA(LPCSTR text) {
    if (platform::InjectedFailure(platform::Api::OutputDebugStringA) || text == nullptr) {
        return;
    }
    platform::Send('A', text, std::strlen(text));
}
