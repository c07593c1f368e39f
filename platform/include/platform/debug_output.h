// Debug output on POSIX: OutputDebugStringW/A send each text to a viewer
// listening on the datagram socket PrivateFolder()/debug-output, and drop it
// when nobody listens. Sending never blocks.
//
// Wire format: one datagram per text, never joined or split:
//   byte 0   'W' for OutputDebugStringW, 'A' for OutputDebugStringA
//   bytes 1… the text without its terminating NUL: UTF-16LE code units for
//            'W', the 8-bit bytes as given for 'A' (UTF-8 on Linux)
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace platform {

std::string DebugOutputSocketPath();

struct DebugMessage {
    char kind = 0;      // 'W' or 'A'
    std::string bytes;  // the text as sent, see the wire format
    // The text as UTF-8 (malformed UTF-16 becomes U+FFFD).
    std::string Utf8() const;
};

// The one viewer of this user's debug output: binds the socket, replacing a
// socket file that nobody listens on any more.
class DebugOutputListener {
public:
    DebugOutputListener() = default;
    ~DebugOutputListener();  // takes the socket file away
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;

    enum class BindResult { Bound, AnotherViewerIsLive, Failed };
    BindResult Bind();

    // Waits up to `timeoutMs` (-1: without limit) for the next text; false on
    // timeout, on an interrupting signal or when not bound.
    bool Receive(DebugMessage& message, int timeoutMs);
    // For waiting on several things at once (poll).
    int Descriptor() const { return m_socket.Get(); }

private:
    UniqueFd m_socket;
    std::string m_boundPath;
};

}  // namespace platform
