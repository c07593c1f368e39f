// The POSIX side of the cases: the pipe server is a listening socket where
// the platform layer looks for the pipe's name.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/local_socket.h"
#include "platform/posix.h"
#include "platform/unique_fd.h"
#include "tests/conformance/backend.h"

namespace conformance {
namespace {

// The longest message received whole: recv drops the rest of a longer SOCK_SEQPACKET record.
constexpr std::size_t kLargestMessage = 65536;

class SocketPipeServer final : public PipeServer {
public:
    explicit SocketPipeServer(std::u16string_view pipeName) : m_path(platform::PipeSocketPath(pipeName)) {
        const auto address = platform::LocalSocketAddress::Of(m_path);
        // A socket file left by an earlier run would make bind fail with EADDRINUSE.
        unlink(m_path.c_str());
        // SOCK_SEQPACKET keeps message boundaries, so one recv takes exactly one send.
        m_listener = platform::UniqueFd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        // A backlog of none still queues one connection: the one client.
        if (!address || bind(m_listener.Get(), address->Get(), address->Size()) != 0 ||
            listen(m_listener.Get(), 0) != 0) {
            // The constructor reports no error itself; without a listener, accept4 fails and
            // Accept returns false.
            m_listener.Reset();
        }
    }
    ~SocketPipeServer() override {
        // Closing a listening socket does not remove its file.
        if (m_listener.Valid()) {
            unlink(m_path.c_str());
        }
    }
    SocketPipeServer(const SocketPipeServer&) = delete;
    SocketPipeServer& operator=(const SocketPipeServer&) = delete;

    bool Accept() override {
        // Blocks until a client connects.
        m_client = platform::UniqueFd(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        return m_client.Valid();
    }

    std::optional<std::string> Receive() override {
        std::string message(kLargestMessage, '\0');
        const ssize_t length = recv(m_client.Get(), message.data(), message.size(), 0);
        // Zero is the client's orderly close, negative an error; an empty message also reads as
        // zero and so as a client that left.
        if (length <= 0) {
            return std::nullopt;
        }
        message.resize(static_cast<std::size_t>(length));
        return message;
    }

    bool Send(std::string_view message) override {
        // With MSG_NOSIGNAL a client that is gone makes send fail, and this return false, where
        // SIGPIPE would end the process.
        return send(m_client.Get(), message.data(), message.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(message.size());
    }

    // The listener stays open, so the name exists until the destructor runs.
    void Close() override { m_client.Reset(); }

private:
    std::string m_path;
    platform::UniqueFd m_listener;
    platform::UniqueFd m_client;
};

}  // namespace

std::u16string CurrentFolder() { return platform::WindowsFormFromPosix(std::filesystem::current_path().string()); }

// POSIX streams do not translate line endings, so there is nothing to switch off.
void PrepareOutput() {}

std::unique_ptr<PipeServer> ServePipe(std::u16string_view pipeName) {
    return std::make_unique<SocketPipeServer>(pipeName);
}

}  // namespace conformance
