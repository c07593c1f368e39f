// The Windows side of the cases: the pipe server is a real named pipe with
// one instance, so that a second client finds it busy.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>

#include "tests/conformance/backend.h"
#include "tests/conformance/windows_api.h"

namespace conformance {
namespace {

// Bounds one read in Receive as well as the buffer sizes asked for the pipe, so the two stay in
// step when this changes.
constexpr DWORD kLargestMessage = 65536;

class NamedPipeServer final : public PipeServer {
public:
    // A failed creation leaves INVALID_HANDLE_VALUE in m_pipe, which Close passes over.
    explicit NamedPipeServer(std::u16string_view pipeName) {
        // A view need not end in a null, so the name is copied to get a terminated string for the
        // call.
        const std::u16string name(pipeName);
        m_pipe = CreateNamedPipeW(Wide(name.c_str()), PIPE_ACCESS_DUPLEX,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kLargestMessage,
                                  kLargestMessage, 0, nullptr);
    }
    ~NamedPipeServer() override { Close(); }
    NamedPipeServer(const NamedPipeServer&) = delete;
    NamedPipeServer& operator=(const NamedPipeServer&) = delete;

    // A client may connect between CreateNamedPipeW and this call. ConnectNamedPipe then returns
    // zero with ERROR_PIPE_CONNECTED, which counts as connected.
    bool Accept() override { return ConnectNamedPipe(m_pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }

    std::optional<std::string> Receive() override {
        std::string message(kLargestMessage, '\0');
        DWORD length = 0;
        // In message mode one read takes one message. A message longer than the buffer makes
        // ReadFile fail, so it gives nullopt and not a part.
        if (!ReadFile(m_pipe, message.data(), kLargestMessage, &length, nullptr)) {
            return std::nullopt;
        }
        message.resize(length);
        return message;
    }

    bool Send(std::string_view message) override {
        DWORD written = 0;
        return WriteFile(m_pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) &&
               written == message.size();
    }

    void Close() override {
        // Resetting the handle lets the destructor run after an explicit Close without closing
        // twice.
        if (m_pipe != INVALID_HANDLE_VALUE) {
            CloseHandle(m_pipe);
            m_pipe = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
};

}  // namespace

std::u16string CurrentFolder() { return std::filesystem::current_path().u16string(); }

// Text mode would write "\n" as "\r\n"; binary mode keeps the bytes as printed.
void PrepareOutput() { _setmode(_fileno(stdout), _O_BINARY); }

std::unique_ptr<PipeServer> ServePipe(std::u16string_view pipeName) {
    return std::make_unique<NamedPipeServer>(pipeName);
}

}  // namespace conformance
