/*
 * Runs the cache program as a child process and talks to it over a Unix socket. A pipe name ties
 * the two halves together: CacheProcess passes it on the command line, and CacheClient turns the
 * same name into the socket path it connects to. The process has to be serving before a client is
 * made, because the client connects once, in its constructor, and does not retry. Failures on the
 * client side come back as false or nothing rather than as test failures, so tests can also check
 * refused and closed connections.
 */
#include "tests/statuscache/cache_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/local_socket.h"
#include "platform/posix.h"
#include "platform/windows.h"
#include "protocol/messages.h"
#include "tests/support/process_view.h"
#include "tests/support/text.h"

namespace tarnwick::statuscache::test {
namespace {

using tarnwick::test::Utf8;
using tarnwick::test::WindowsForm;

std::vector<std::string> ProgramCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{ProgramPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::vector<std::string> ForegroundCommand(const std::u16string& pipe, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{"--foreground", "--pipe", Utf8(pipe)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return ProgramCommand(arguments);
}

// An empty path, one that gives no socket address and a refused connection all end in an invalid
// descriptor, which Connected reports as false.
platform::UniqueFd Connect(const std::string& path) {
    const auto address = path.empty() ? std::nullopt : platform::LocalSocketAddress::Of(path);
    if (!address) {
        return platform::UniqueFd();
    }
    // SOCK_SEQPACKET keeps message boundaries, so one send is one request and one recv is one
    // reply. SOCK_CLOEXEC keeps programs started later from holding the connection open.
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (fd.Valid() && connect(fd.Get(), address->Get(), address->Size()) != 0) {
        fd.Reset();
    }
    return fd;
}

}  // namespace

std::string ProgramPath() { return std::string(TARNWICK_BIN_DIR) + "/TSVNCache.exe"; }

std::string SocketPathOf(const std::u16string& pipeName) { return platform::PipeSocketPath(pipeName); }

// The process id separates test binaries running at once, the counter the calls within one:
// process 4242 gets names ending in 4242-0, then 4242-1.
std::u16string UniquePipeName() {
    static std::atomic<int> counter{0};
    const std::string name = "\\\\.\\pipe\\TSVNCache-test-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter.fetch_add(1));
    return tarnwick::test::Utf16(name);
}

// m_pipe has to stay declared before m_process: members are initialised in that order, and the
// command line is built from m_pipe after `pipe` was moved into it.
CacheProcess::CacheProcess(std::vector<std::string> extraArguments, std::vector<std::string> environment,
                           std::u16string pipe)
    : m_pipe(std::move(pipe)),
      m_process(ForegroundCommand(m_pipe, extraArguments),
                {.output = tarnwick::test::ChildOptions::Output::Inherit, .environment = std::move(environment)}) {
    // Ready once it accepts connections.
    m_serving = m_process.Started() && tarnwick::test::AwaitListening(SocketPath(), tarnwick::test::kChildTimeout);
    if (!m_serving) {
        // Records a failure without ending the test, so a test that needs the program still has to
        // check Serving.
        ADD_FAILURE_AT(__FILE__, __LINE__);
    }
}

CacheProcess::~CacheProcess() {
    // Asked to leave, as a user's session asks it, before it is killed.
    if (m_process.Signal(SIGTERM)) {
        // Waits at most five seconds; m_process is destroyed after this body, whether or not the
        // program has left by then.
        m_process.Wait(std::chrono::seconds(5));
    }
}

std::optional<int> CacheProcess::WaitExit(int milliseconds) {
    return m_process.Wait(std::chrono::milliseconds(milliseconds));
}

int RunProgram(const std::vector<std::string>& arguments, int timeoutMs) {
    tarnwick::test::ChildProcess program(ProgramCommand(arguments),
                                         {.output = tarnwick::test::ChildOptions::Output::Inherit});
    // -1 stands for a program that gave no exit status within the timeout.
    return program.Wait(std::chrono::milliseconds(timeoutMs)).value_or(-1);
}

CacheClient::CacheClient(const std::u16string& pipeName) : m_fd(Connect(SocketPathOf(pipeName))) {}

bool CacheClient::SendRaw(const std::vector<std::uint8_t>& message) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error; otherwise SIGPIPE would end
    // the whole test binary.
    return send(m_fd.Get(), message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

std::optional<std::vector<std::uint8_t>> CacheClient::Receive(int timeoutMs) {
    pollfd ready{m_fd.Get(), POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) {
        return std::nullopt;
    }
    // A message longer than 64 bytes would be cut to 64 and its rest dropped by recv.
    std::vector<std::uint8_t> reply(64);
    const ssize_t size = recv(m_fd.Get(), reply.data(), reply.size(), 0);
    if (size <= 0) {
        return std::nullopt;
    }
    reply.resize(static_cast<std::size_t>(size));
    return reply;
}

// poll also wakes for a closed connection, where recv gives 0. MSG_PEEK leaves a waiting reply in
// place for Receive; such a reply makes this return false.
bool CacheClient::ClosedByPeer(int timeoutMs) {
    pollfd ready{m_fd.Get(), POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) {
        return false;
    }
    std::uint8_t byte = 0;
    return recv(m_fd.Get(), &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT) == 0;
}

std::optional<ItemStatus> CacheClient::Query(const std::string& posixPath, int timeoutMs) {
    if (!SendRaw(protocol::EncodeRequest(WindowsForm(posixPath)))) {
        return std::nullopt;
    }
    const auto reply = Receive(timeoutMs);
    // The size is checked before the copy because `bytes` has a fixed length that a longer reply
    // would overrun.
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
    // A hundred rounds with pauses of 50 ms make about five seconds, plus the time the queries
    // take. Returning the last answer lets a failed comparison print what came instead.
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
