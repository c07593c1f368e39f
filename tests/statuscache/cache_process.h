// The status cache program run as a real process on its own pipe, and a
// client that speaks the pipe's wire format on a real socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ostream>

#include "platform/unique_fd.h"
#include "statuscache/item_status.h"
#include "tests/support/child_process.h"

namespace tarnwick::statuscache {
inline void PrintTo(const ItemStatus& status, std::ostream* out) {
    *out << "{text " << int(status.textStatus) << ", prop " << int(status.propStatus) << ", r" << status.revision
         << "}";
}
}  // namespace tarnwick::statuscache

namespace tarnwick::statuscache::test {

std::string ProgramPath();
std::string SocketPathOf(const std::u16string& pipeName);
// A pipe name of its own for each test, so tests never share a process.
std::u16string UniquePipeName();

class CacheProcess {
public:
    // Serves `pipe`: a name of its own unless the test needs the one the
    // plugin asks on.
    explicit CacheProcess(std::vector<std::string> extraArguments = {}, std::vector<std::string> environment = {},
                          std::u16string pipe = UniquePipeName());
    ~CacheProcess();
    CacheProcess(const CacheProcess&) = delete;
    CacheProcess& operator=(const CacheProcess&) = delete;

    // Whether it came to serve its pipe; a test fails when it did not.
    bool Serving() const { return m_serving; }
    const std::u16string& PipeName() const { return m_pipe; }
    std::string SocketPath() const { return SocketPathOf(m_pipe); }
    // Exit status once the process ended within `milliseconds`, else nothing.
    std::optional<int> WaitExit(int milliseconds);
    bool Signal(int signal) const { return m_process.Signal(signal); }
    // Stops it as SIGSTOP does, returning once it is stopped; and lets it go on.
    bool Stop() { return m_process.Stop(); }
    bool Continue() const { return m_process.Continue(); }
    pid_t Pid() const { return m_process.Pid(); }

private:
    std::u16string m_pipe;
    tarnwick::test::ChildProcess m_process;
    bool m_serving = false;
};

// Runs the program to its end with the given arguments; its exit status.
int RunProgram(const std::vector<std::string>& arguments, int timeoutMs = 10000);

class CacheClient {
public:
    explicit CacheClient(const std::u16string& pipeName);

    bool Connected() const { return m_fd.Valid(); }
    // Sends a request for a POSIX path in the Windows form the plugin uses.
    std::optional<ItemStatus> Query(const std::string& posixPath, int timeoutMs = 10000);
    bool SendRaw(const std::vector<std::uint8_t>& message);
    // The reply, or nothing when the connection closed (or nothing came in time).
    std::optional<std::vector<std::uint8_t>> Receive(int timeoutMs = 10000);
    // True once the program closed the connection, within `timeoutMs`.
    bool ClosedByPeer(int timeoutMs);

private:
    platform::UniqueFd m_fd;
};

// Asks until the answer is `expected` or a few seconds have passed; the last answer.
std::optional<ItemStatus> QueryUntil(CacheClient& client, const std::string& path, const ItemStatus& expected);

}  // namespace tarnwick::statuscache::test
