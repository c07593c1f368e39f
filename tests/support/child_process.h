// Second processes for tests: a real program, or this test binary itself in a
// child role (a function registered under a name), so that what the child
// runs is built and sanitized exactly as the test is.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace tarnwick::test {

// Only a bound for a broken build: no rule of the system is timed with it.
constexpr std::chrono::milliseconds kChildTimeout{60'000};

using ChildArguments = std::vector<std::string>;
using ChildRoleBody = std::function<int(const ChildArguments& arguments)>;

// Registers `body` as the role `name` of this test binary; the child plays
// it with its standard input and output connected to the test, and exits
// with what it returns. Define one as a namespace-scope object.
class ChildRole {
public:
    ChildRole(const std::string& name, ChildRoleBody body);
};

// Whether this process was started to play a role; the role's exit status
// once played.
bool StartedAsChildRole(int argc, char** argv);
int PlayChildRole(int argc, char** argv);

// The command that runs this test binary as the role `name`.
std::vector<std::string> RoleCommand(const std::string& name, const ChildArguments& arguments = {});

struct ChildOptions {
    enum class Output {
        Pipe,            // standard output to the test; standard error stays the test's
        PipeWithErrors,  // standard output and error together to the test
        Inherit,         // both stay the test's
        File,            // both to `outputFile`, made afresh
    };
    Output output = Output::Pipe;
    std::string outputFile{};
    std::string folder{};                    // the child's current folder; empty: the test's
    std::vector<std::string> environment{};  // NAME=value, in place of the test's values
    bool ownProcessGroup = false;            // signals go to its whole group
};

// Starts `argv` (argv[0] is looked up on PATH when it holds no slash) with a
// pipe to its standard input. The child is killed and reaped with its owner
// unless it has been waited for.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    bool Write(const std::string& text);
    // The child reads the end of its input.
    void CloseInput();
    // The next line of its output without the line end; nothing once the
    // output ends or the time-out passes first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kChildTimeout);
    // Its output until `wanted` has arrived, the output ends or the time-out passes.
    std::string ReadUntil(const std::string& wanted, std::chrono::milliseconds timeout = kChildTimeout);
    // Its output until it ends (or the time-out passes).
    std::string ReadAll(std::chrono::milliseconds timeout = kChildTimeout);

    bool Signal(int signal) const;
    // Stops it as SIGSTOP or a debugger does, and returns once it is stopped.
    bool Stop();
    bool Continue() const;
    // Its exit code (128 + the signal when a signal ended it) once it has
    // ended within `timeout`; nothing while it still runs.
    std::optional<int> Wait(std::chrono::milliseconds timeout = kChildTimeout);

private:
    bool ReadMore(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    bool m_ownGroup = false;
    std::optional<int> m_exit;
    platform::UniqueFd m_exited;  // readable once the child has ended
    platform::UniqueFd m_input;
    platform::UniqueFd m_output;
    std::string m_buffered;
};

}  // namespace tarnwick::test
