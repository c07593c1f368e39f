// What the cases need beyond the Windows functions under test, written once
// for Windows and once for POSIX: the current folder, the output stream and
// the server end of a named pipe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace conformance {

// The current folder in Windows form.
std::u16string CurrentFolder();

// Standard output written byte for byte, without line-ending translation.
void PrepareOutput();

// The server end of the pipe "\\.\pipe\NAME" for one client. A client's open
// succeeds as soon as the server exists; every further client finds the pipe
// busy until the server goes.
class PipeServer {
public:
    virtual ~PipeServer() = default;
    // Takes the client that opened the pipe; false when none did.
    virtual bool Accept() = 0;
    // One request message, or nothing when the client left.
    virtual std::optional<std::string> Receive() = 0;
    virtual bool Send(std::string_view message) = 0;
    // Leaves the client as a server that ends would: its connection closes.
    virtual void Close() = 0;
};

std::unique_ptr<PipeServer> ServePipe(std::u16string_view pipeName);

}  // namespace conformance
