// The server end of a named pipe on Windows: message-mode instances of the
// pipe, a few always listening, each connection a source of its own that
// keeps one overlapped read going.
#include "platform/pipe_listener.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptors.h"
#include "platform/owned_handle.h"
#include "platform/readiness_poller.h"
#include "platform/utf.h"
#include "platform/windows.h"
// After windows.h, which they need.
#include <sddl.h>

namespace platform {
namespace {

// Instances listening at once, so that clients that come together find one
// without waiting for the loop to make the next.
constexpr std::size_t kListening = 4;
// Room for one message: a longer one is refused, as on Linux.
constexpr DWORD kMessageRoom = 1 << 17;
constexpr DWORD kPipeBuffer = 4096;

// Only this user, whatever the default of the pipe's folder would let in:
// the pipe's name is known to every program of the logon session.
class UserOnlySecurity {
public:
    UserOnlySecurity() {
        HANDLE opened = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
            return;
        }
        OwnedHandle token(nullptr);
        token.Reset(opened);
        std::vector<std::uint8_t> user(256);
        DWORD size = 0;
        const bool known =
            GetTokenInformation(token.Get(), TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
        wchar_t* sid = nullptr;
        if (!known || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
            return;
        }
        // Protected, full access for the user alone.
        const std::wstring text = std::wstring(L"D:P(A;;GA;;;") + sid + L")";
        LocalFree(sid);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &m_descriptor, nullptr);
        m_attributes.lpSecurityDescriptor = m_descriptor;
    }
    ~UserOnlySecurity() { LocalFree(m_descriptor); }
    UserOnlySecurity(const UserOnlySecurity&) = delete;
    UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;

    // Null when no descriptor could be made: no pipe is then made either.
    SECURITY_ATTRIBUTES* Get() { return m_descriptor != nullptr ? &m_attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// One connection: a message read into its room at all times, until the
// client goes.
class PipeConnection : public windows::Source {
public:
    explicit PipeConnection(OwnedHandle pipe) : m_pipe(std::move(pipe)), m_read(*this) {
        m_written.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ReadNext();
    }

    std::uint32_t Readiness() const override {
        if (m_message) {
            return kReadable;
        }
        return m_ended ? kHungUp | kPeerClosed : 0;
    }

    void Completed(windows::Operation&, DWORD bytes, DWORD error) override { Arrived(bytes, error); }

    // The message waiting, copied into `into`: its whole length; 0 once the
    // client went; -1 (EAGAIN) when none is waiting.
    std::ptrdiff_t Take(std::span<std::uint8_t> into) {
        if (!m_message) {
            if (m_ended) {
                return 0;
            }
            errno = EAGAIN;
            return -1;
        }
        const std::size_t length = *m_message;
        std::memcpy(into.data(), m_room.get(), std::min<std::size_t>({length, into.size(), kMessageRoom}));
        m_message.reset();
        ReadNext();
        return static_cast<std::ptrdiff_t>(length);
    }

    // Never waits: a reply the pipe cannot take at once finds a client that
    // did not read the replies before it, and fails.
    bool Send(std::span<const std::uint8_t> reply) {
        if (!m_written.Valid()) {
            return false;
        }
        OVERLAPPED overlapped{};
        // The low bit keeps this write's completion off the port: it is
        // finished here.
        overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(m_written.Get()) | 1);
        DWORD written = 0;
        if (WriteFile(m_pipe.Get(), reply.data(), static_cast<DWORD>(reply.size()), &written, &overlapped)) {
            return written == reply.size();
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        CancelIoEx(m_pipe.Get(), &overlapped);
        const bool done = GetOverlappedResult(m_pipe.Get(), &overlapped, &written, TRUE) != 0;
        return done && written == reply.size();
    }

private:
    void ReadNext() {
        if (m_ended) {
            return;
        }
        OVERLAPPED* overlapped = m_read.Begin(m_pipe.Get());
        const bool read = ReadFile(m_pipe.Get(), m_room.get(), kMessageRoom, nullptr, overlapped) != 0;
        if (!m_read.Started(read, read ? 0 : GetLastError())) {
            m_ended = true;
        }
    }

    void Arrived(DWORD bytes, DWORD error) {
        if (error == 0) {
            m_message = bytes;
        } else if (error == ERROR_MORE_DATA) {
            // Its whole length, so that it is refused rather than read in part.
            DWORD left = 0;
            PeekNamedPipe(m_pipe.Get(), nullptr, 0, nullptr, nullptr, &left);
            m_message = std::size_t{bytes} + left;
        } else {
            m_ended = true;
        }
    }

    OwnedHandle m_pipe;
    OwnedHandle m_written{nullptr};
    std::unique_ptr<std::uint8_t[]> m_room = std::make_unique_for_overwrite<std::uint8_t[]>(kMessageRoom);
    std::optional<std::size_t> m_message;
    bool m_ended = false;
    // Last, so that the read is cancelled before the pipe closes.
    windows::OperationSlot m_read;
};

// One instance waiting for a client.
struct ListeningInstance {
    explicit ListeningInstance(windows::Source& owner) : connect(owner) {}
    OwnedHandle pipe{INVALID_HANDLE_VALUE};
    windows::OperationSlot connect;
};

// The listening instances and the connections they made that were not
// taken yet.
class ListenerSource : public windows::Source {
public:
    explicit ListenerSource(std::u16string name) : m_name(std::move(name)) {}

    // The first instance; false when it cannot be made (Error() says why:
    // ERROR_ACCESS_DENIED when another process serves the name).
    bool Claim() {
        // A pipe of the name that exists is served, its instances free or
        // busy. Asked first, as not every implementation of the API refuses
        // a first instance when another process has one.
        if (WaitNamedPipeW(m_name.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT) {
            m_error = ERROR_ACCESS_DENIED;
            return false;
        }
        if (!Listen(FILE_FLAG_FIRST_PIPE_INSTANCE)) {
            return false;
        }
        Refill();
        return true;
    }

    DWORD Error() const { return m_error; }

    std::uint32_t Readiness() const override { return m_connected.empty() ? 0U : std::uint32_t{kReadable}; }

    void Completed(windows::Operation& operation, DWORD, DWORD error) override {
        for (auto instance = m_listening.begin(); instance != m_listening.end(); ++instance) {
            if ((*instance)->pipe.Get() != operation.handle) {
                continue;
            }
            // A client that came and went before it was taken fails here.
            if (error == 0) {
                m_connected.push_back(std::move((*instance)->pipe));
            }
            m_listening.erase(instance);
            break;
        }
        Refill();
    }

    // A connected pipe; an empty one when none is waiting.
    OwnedHandle TakeConnected() {
        if (m_connected.empty()) {
            return OwnedHandle(INVALID_HANDLE_VALUE);
        }
        OwnedHandle pipe = std::move(m_connected.front());
        m_connected.pop_front();
        return pipe;
    }

private:
    // Makes an instance and listens on it; false (m_error says why) when it
    // cannot be made.
    bool Listen(DWORD firstFlag) {
        SECURITY_ATTRIBUTES* security = m_security.Get();
        if (security == nullptr) {
            m_error = ERROR_INVALID_SECURITY_DESCR;
            return false;
        }
        auto instance = std::make_unique<ListeningInstance>(*this);
        instance->pipe.Reset(CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | firstFlag,
                                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS,
                                              PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, security));
        if (!instance->pipe.Valid() || !windows::TieToPort(instance->pipe.Get())) {
            m_error = GetLastError();
            return false;
        }
        OVERLAPPED* overlapped = instance->connect.Begin(instance->pipe.Get());
        const bool connected = ConnectNamedPipe(instance->pipe.Get(), overlapped) != 0;
        const DWORD error = connected ? 0 : GetLastError();
        if (instance->connect.Started(connected, error)) {
            m_listening.push_back(std::move(instance));
        } else if (error == ERROR_PIPE_CONNECTED) {
            // A client came between making the instance and listening on it.
            m_connected.push_back(std::move(instance->pipe));
        }
        // Otherwise a client came and went at once: the instance is closed.
        return true;
    }

    void Refill() {
        // Bounded, as clients that come and go at once use up instances.
        for (std::size_t tries = 0; m_listening.size() < kListening && tries < 2 * kListening; ++tries) {
            if (!Listen(0)) {
                return;
            }
        }
    }

    std::u16string m_name;
    UserOnlySecurity m_security;
    std::vector<std::unique_ptr<ListeningInstance>> m_listening;
    std::deque<OwnedHandle> m_connected;
    DWORD m_error = 0;
};

}  // namespace

PipeListener::~PipeListener() = default;

PipeListener::Claim PipeListener::Open(const std::string& path) {
    auto source = std::make_unique<ListenerSource>(Utf16(path));
    if (!source->Claim()) {
        const DWORD error = source->Error();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) {
            return Claim::AlreadyServed;
        }
        errno = error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ? EINVAL : EACCES;
        return Claim::Failed;
    }
    m_socket = UniqueFd(windows::AddDescriptor(std::move(source)));
    if (!m_socket.Valid()) {
        return Claim::Failed;
    }
    m_path = path;
    return Claim::Listening;
}

// Nobody can take a pipe's name from the process that serves it.
bool PipeListener::StillOurs() const { return m_socket.Valid(); }

bool PipeListener::CanLoseItsName() { return false; }

UniqueFd PipeListener::Accept() {
    auto* listener = windows::FindSourceOf<ListenerSource>(m_socket.Get());
    OwnedHandle pipe = listener != nullptr ? listener->TakeConnected() : OwnedHandle(INVALID_HANDLE_VALUE);
    if (!pipe.Valid()) {
        errno = EAGAIN;
        return UniqueFd();
    }
    return UniqueFd(windows::AddDescriptor(std::make_unique<PipeConnection>(std::move(pipe))));
}

// The system judges the name when it makes the first instance.
std::string ListeningAddress(std::u16string_view pipeName, std::string&) { return Utf8(pipeName); }

std::ptrdiff_t ReceiveRequest(int connection, std::span<std::uint8_t> bytes, UniqueFd&) {
    // Windows passes no files along a pipe's messages.
    auto* pipe = windows::FindSourceOf<PipeConnection>(connection);
    if (pipe == nullptr) {
        errno = EBADF;
        return -1;
    }
    return pipe->Take(bytes);
}

bool SendReply(int connection, std::span<const std::uint8_t> reply, int) {
    auto* pipe = windows::FindSourceOf<PipeConnection>(connection);
    return pipe != nullptr && pipe->Send(reply);
}

bool TakeDoorbell(int connection) {
    std::uint8_t doorbell[1];
    UniqueFd none;
    const std::ptrdiff_t size = ReceiveRequest(connection, doorbell, none);
    return size > 0 || (size < 0 && errno == EAGAIN);
}

}  // namespace platform
