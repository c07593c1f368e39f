#include "tests/statuscache/cache_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix.h"
#include "platform/windows.h"
#include "protocol/messages.h"
#include "tests/support/text.h"

extern char** environ;

namespace tarnwick::statuscache::test {
namespace {

using tarnwick::test::Utf8;
using tarnwick::test::WindowsForm;

pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<std::string> argv{ProgramPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::vector<std::string> env(environment);
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);  // earlier entries win
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data()) != 0) {
        return -1;
    }
    return pid;
}

std::optional<int> WaitFor(pid_t pid, int milliseconds) {
    for (int waited = 0; waited <= milliseconds; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10'000);
    }
    return std::nullopt;
}

int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

}  // namespace

std::string ProgramPath() { return std::string(TARNWICK_BIN_DIR) + "/TSVNCache.exe"; }

std::string SocketPathOf(const std::u16string& pipeName) { return platform::PipeSocketPath(pipeName); }

std::u16string UniquePipeName() {
    static std::atomic<int> counter{0};
    const std::string name = "\\\\.\\pipe\\TSVNCache-test-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter.fetch_add(1));
    return tarnwick::test::Utf16(name);
}

CacheProcess::CacheProcess(std::vector<std::string> extraArguments, std::vector<std::string> environment)
    : m_pipe(UniquePipeName()) {
    std::vector<std::string> arguments{"--foreground", "--pipe", Utf8(m_pipe)};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    m_pid = Spawn(arguments, environment);
    // Ready once it accepts connections.
    for (int waited = 0; m_pid > 0 && waited < 10'000; waited += 10) {
        const int fd = Connect(SocketPath());
        if (fd >= 0) {
            close(fd);
            return;
        }
        usleep(10'000);
    }
    ADD_FAILURE_AT(__FILE__, __LINE__);
}

CacheProcess::~CacheProcess() {
    if (m_pid > 0 && !WaitFor(m_pid, 0)) {
        kill(m_pid, SIGTERM);
        if (!WaitFor(m_pid, 5000)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
}

std::optional<int> CacheProcess::WaitExit(int milliseconds) {
    const auto status = WaitFor(m_pid, milliseconds);
    if (status) {
        m_pid = -1;
    }
    return status;
}

int RunProgram(const std::vector<std::string>& arguments, int timeoutMs) {
    const pid_t pid = Spawn(arguments, {});
    const auto status = WaitFor(pid, timeoutMs);
    if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return *status;
}

CacheClient::CacheClient(const std::u16string& pipeName) : m_fd(Connect(SocketPathOf(pipeName))) {}

CacheClient::~CacheClient() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool CacheClient::SendRaw(const std::vector<std::uint8_t>& message) {
    return send(m_fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

std::optional<std::vector<std::uint8_t>> CacheClient::Receive(int timeoutMs) {
    pollfd ready{m_fd, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> reply(64);
    const ssize_t size = recv(m_fd, reply.data(), reply.size(), 0);
    if (size <= 0) {
        return std::nullopt;
    }
    reply.resize(static_cast<std::size_t>(size));
    return reply;
}

bool CacheClient::ClosedByPeer(int timeoutMs) {
    pollfd ready{m_fd, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) {
        return false;
    }
    std::uint8_t byte = 0;
    return recv(m_fd, &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT) == 0;
}

std::optional<ItemStatus> CacheClient::Query(const std::string& posixPath, int timeoutMs) {
    if (!SendRaw(protocol::EncodeRequest(WindowsForm(posixPath)))) {
        return std::nullopt;
    }
    const auto reply = Receive(timeoutMs);
    if (!reply || reply->size() != protocol::kReplySize) {
        return std::nullopt;
    }
    protocol::ReplyBytes bytes{};
    std::copy(reply->begin(), reply->end(), bytes.begin());
    const protocol::CacheStatusResponse status = protocol::DecodeReply(bytes);
    return ItemStatus{status.textStatus, status.propStatus, status.revision};
}

std::optional<ItemStatus> QueryUntil(CacheClient& client, const std::string& path, const ItemStatus& expected) {
    std::optional<ItemStatus> answer;
    for (int round = 0; round < 100; ++round) {
        answer = client.Query(path);
        if (answer == expected) {
            break;
        }
        usleep(50'000);
    }
    return answer;
}

}  // namespace tarnwick::statuscache::test
