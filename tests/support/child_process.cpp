/*
 * Starts a program with its standard input, and if wanted its output, connected to the test, then
 * exchanges text with it, signals it and collects its exit code. The constructor spawns, and
 * Started() stays false if that fails. The reading methods share m_buffered, which ReadMore fills
 * under a deadline, so text left by one call is there for the next. m_exit is set once the child
 * has been reaped. For a child role, RoleCommand builds the command that StartedAsChildRole
 * recognises and PlayChildRole carries out.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

extern char** environ;

namespace tarnwick::test {
namespace {

constexpr std::string_view kRoleOption = "--child-role=";

// A function-local static exists from its first use, so ChildRole objects can register during
// static initialisation, whose order across source files is not fixed.
std::map<std::string, ChildRoleBody>& Roles() {
    static std::map<std::string, ChildRoleBody> roles;
    return roles;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with `overrides` in place of the values they name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
    // Overrides {LANG=C} over LANG=de and HOME=/h give LANG=C, HOME=/h, so no overridden name
    // appears twice.
    std::vector<std::string> merged(overrides);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = NameOf(*entry);
        if (std::none_of(overrides.begin(), overrides.end(), [&](const auto& o) { return NameOf(o) == name; })) {
            merged.emplace_back(*entry);
        }
    }
    return merged;
}

// Exit code 3 stays 3; an end by signal 9 gives 137.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The lower bound matters because poll takes a negative time-out as no limit; the upper one keeps
// a single wait within kChildTimeout.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, kChildTimeout.count()));
}

// Waits for `fd` to become readable before `deadline`.
bool Readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, MillisecondsUntil(deadline));
        // An interrupted poll is repeated with the time that is left. A closed far end also counts
        // as ready, so the next read sees the end.
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

// The file actions and attributes of one spawn, released with it.
class SpawnSetting {
public:
    SpawnSetting() {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
    }
    ~SpawnSetting() {
        posix_spawnattr_destroy(&m_attributes);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnSetting(const SpawnSetting&) = delete;
    SpawnSetting& operator=(const SpawnSetting&) = delete;
    posix_spawn_file_actions_t* Actions() { return &m_actions; }
    posix_spawnattr_t* Attributes() { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
};

}  // namespace

ChildRole::ChildRole(const std::string& name, ChildRoleBody body) {
    if (!Roles().emplace(name, std::move(body)).second) {
        std::fprintf(stderr, "child role \"%s\" is defined twice\n", name.c_str());
        std::abort();
    }
}

bool StartedAsChildRole(int argc, char** argv) {
    return argc > 1 && std::string_view(argv[1]).starts_with(kRoleOption);
}

// Needs StartedAsChildRole to have returned true, as argv[1] is read unchecked. "--child-role=echo
// a b" plays echo with the arguments a and b.
int PlayChildRole(int argc, char** argv) {
    const std::string name(std::string_view(argv[1]).substr(kRoleOption.size()));
    const auto role = Roles().find(name);
    if (role == Roles().end()) {
        std::fprintf(stderr, "%s has no child role \"%s\"\n", argv[0], name.c_str());
        return 125;
    }
    return role->second(ChildArguments(argv + 2, argv + argc));
}

std::vector<std::string> RoleCommand(const std::string& name, const ChildArguments& arguments) {
    // Resolved to a full path, so the command works from any folder and without PATH.
    std::vector<std::string> argv{std::filesystem::read_symlink("/proc/self/exe").string(),
                                  std::string(kRoleOption) + name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : m_ownGroup(options.ownProcessGroup) {
    using Output = ChildOptions::Output;
    int input[2];
    // A socket rather than a pipe: writing to a child that has gone fails
    // instead of raising SIGPIPE in the test.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        return;
    }
    m_input = platform::UniqueFd(input[0]);
    const platform::UniqueFd childInput(input[1]);
    platform::UniqueFd childOutput;
    if (options.output == Output::Pipe || options.output == Output::PipeWithErrors) {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        m_output = platform::UniqueFd(output[0]);
        childOutput = platform::UniqueFd(output[1]);
    }

    SpawnSetting setting;
    // The socket and pipe ends are close-on-exec, but copies made by dup2 are not, so just the
    // copies reach the program. If the test's end of the input leaked into the child, its input
    // would never end.
    posix_spawn_file_actions_adddup2(setting.Actions(), childInput.Get(), STDIN_FILENO);
    if (childOutput.Valid()) {
        posix_spawn_file_actions_adddup2(setting.Actions(), childOutput.Get(), STDOUT_FILENO);
    }
    if (options.output == Output::PipeWithErrors) {
        posix_spawn_file_actions_adddup2(setting.Actions(), childOutput.Get(), STDERR_FILENO);
    }
    if (options.output == Output::File) {
        // File actions run in the order added. Standard error copies the opened descriptor, so
        // both share one file offset and do not overwrite each other. The folder changes later, so
        // a relative outputFile starts from the test's folder.
        posix_spawn_file_actions_addopen(setting.Actions(), STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(setting.Actions(), STDOUT_FILENO, STDERR_FILENO);
    }
    if (!options.folder.empty()) {
        posix_spawn_file_actions_addchdir_np(setting.Actions(), options.folder.c_str());
    }
    if (m_ownGroup) {
        // Group 0 means a new group numbered as the child's pid, which is why -m_pid reaches it.
        posix_spawnattr_setflags(setting.Attributes(), POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(setting.Attributes(), 0);
    }
    std::vector<std::string> arguments(argv);
    std::vector<std::string> environment = EnvironmentWith(options.environment);
    pid_t pid = -1;
    // Returns once the child runs the program (or could not).
    if (posix_spawnp(&pid, arguments.at(0).c_str(), setting.Actions(), setting.Attributes(), Pointers(arguments).data(),
                     Pointers(environment).data()) != 0) {
        return;
    }
    m_pid = pid;
    // Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open
    // without C linkage.
    m_exited = platform::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0)));
}

ChildProcess::~ChildProcess() {
    if (!Started()) {
        return;
    }
    if (m_ownGroup) {
        kill(-m_pid, SIGKILL);  // what it started too, even after it ended
    } else if (!m_exit) {
        kill(m_pid, SIGKILL);
    }
    if (!m_exit) {
        waitpid(m_pid, nullptr, 0);
    }
}

bool ChildProcess::Write(const std::string& text) {
    std::size_t written = 0;
    // send may take part of the text; the loop continues after that part and repeats an
    // interrupted call.
    while (written < text.size()) {
        const ssize_t n = send(m_input.Get(), text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR) {
            return false;
        }
        written += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return true;
}

void ChildProcess::CloseInput() { m_input.Reset(); }

// False tells the callers' loops to give up: time is over, or the output ended, failed or is not
// piped. An interrupted read returns true without new text, so they try again.
bool ChildProcess::ReadMore(std::chrono::steady_clock::time_point deadline) {
    if (!m_output.Valid() || !Readable(m_output.Get(), deadline)) {
        return false;
    }
    char chunk[4096];
    const ssize_t n = read(m_output.Get(), chunk, sizeof chunk);
    if (n <= 0) {
        return n < 0 && errno == EINTR;
    }
    m_buffered.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// With "ab\ncd" buffered, returns "ab" and keeps "cd". A last line without a line end stays
// buffered for ReadUntil or ReadAll.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    while ((end = m_buffered.find('\n')) == std::string::npos) {
        if (!ReadMore(deadline)) {
            return std::nullopt;
        }
    }
    std::string line = m_buffered.substr(0, end);
    m_buffered.erase(0, end + 1);
    return line;
}

// Waiting for "ready", "is ready now" gives "is ready" and keeps " now". Without a match it
// returns everything read so far, so callers must check the result.
std::string ChildProcess::ReadUntil(const std::string& wanted, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t found;
    while ((found = m_buffered.find(wanted)) == std::string::npos && ReadMore(deadline)) {
    }
    const std::size_t end = found == std::string::npos ? m_buffered.size() : found + wanted.size();
    std::string read = m_buffered.substr(0, end);
    m_buffered.erase(0, end);
    return read;
}

std::string ChildProcess::ReadAll(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadMore(deadline)) {
    }
    return std::exchange(m_buffered, {});
}

// Refuses once the child is reaped, because its pid may then belong to another process.
bool ChildProcess::Signal(int signal) const {
    return Started() && !m_exit && kill(m_ownGroup ? -m_pid : m_pid, signal) == 0;
}

// WUNTRACED makes waitpid report a stop as well as an end. If the child ended first, this call has
// reaped it, so the code is kept for Wait and the result is false.
bool ChildProcess::Stop() {
    int status = 0;
    if (!Signal(SIGSTOP) || waitpid(m_pid, &status, WUNTRACED) != m_pid) {
        return false;
    }
    if (!WIFSTOPPED(status)) {
        m_exit = ExitCodeOf(status);
    }
    return WIFSTOPPED(status);
}

bool ChildProcess::Continue() const { return Signal(SIGCONT); }

// m_exited is a pidfd, readable once the process ends. Polling it gives waitpid the time limit it
// lacks. After an empty result, Wait may be called again.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_exit || !Started()) {
        return m_exit;
    }
    int status = 0;
    if (!Readable(m_exited.Get(), std::chrono::steady_clock::now() + timeout) || waitpid(m_pid, &status, 0) != m_pid) {
        return std::nullopt;
    }
    m_exit = ExitCodeOf(status);
    return m_exit;
}

}  // namespace tarnwick::test
