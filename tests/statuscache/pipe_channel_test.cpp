// The pipe's shared memory channel between the platform layer's pipe client
// and the real TSVNCache.exe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_socket.h"
#include "platform/message_channel.h"
#include "platform/windows.h"
#include "protocol/messages.h"
#include "tests/statuscache/cache_process.h"
#include "tests/support/process_view.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace tarnwick::statuscache::test {
namespace {

using tarnwick::test::OpenFilesOf;
using tarnwick::test::SocketServerProcess;
using tarnwick::test::SvnSandbox;
using tarnwick::test::WindowsForm;

constexpr const char* kChannelFile = "memfd:tarnwick-pipe";

bool HoldsChannelFile(const std::vector<std::string>& files) {
    return std::any_of(files.begin(), files.end(),
                       [](const std::string& file) { return file.find(kChannelFile) != std::string::npos; });
}

// A pipe client of the program, in message mode, with an event for its
// overlapped transactions.
class PipeClient {
public:
    explicit PipeClient(const std::u16string& pipeName)
        : m_pipe(CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr)),
          m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        EXPECT_NE(m_pipe, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetNamedPipeHandleState(m_pipe, &mode, nullptr, nullptr));
        m_overlapped.hEvent = m_event;
    }
    ~PipeClient() {
        CloseHandle(m_pipe);
        CloseHandle(m_event);
    }
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    // Asks about `path` with room for `room` bytes of reply; the outcome and
    // the bytes read, after waiting up to `waitMs` for a reply not there at once.
    struct Outcome {
        BOOL result;
        DWORD error;
        DWORD bytes;
    };
    Outcome Ask(const std::string& path, DWORD room = protocol::kReplySize, DWORD waitMs = 10000) {
        const std::vector<std::uint8_t> request = protocol::EncodeRequest(WindowsForm(path));
        m_overlapped = OVERLAPPED{};
        m_overlapped.hEvent = m_event;
        DWORD bytes = 0;
        const BOOL result = TransactNamedPipe(m_pipe, const_cast<std::uint8_t*>(request.data()),
                                              static_cast<DWORD>(request.size()), reply.data(), room, &bytes,
                                              &m_overlapped);
        if (!result && GetLastError() == ERROR_IO_PENDING) {
            return Wait(waitMs);
        }
        return {result, result ? ERROR_SUCCESS : GetLastError(), bytes};
    }

    // Waits up to `waitMs` more for the reply of the transaction under way.
    Outcome Wait(DWORD waitMs) {
        if (WaitForSingleObject(m_event, waitMs) != WAIT_OBJECT_0) {
            return {FALSE, WAIT_TIMEOUT, 0};
        }
        DWORD bytes = 0;
        const BOOL result = GetOverlappedResult(m_pipe, &m_overlapped, &bytes, FALSE);
        return {result, result ? ERROR_SUCCESS : GetLastError(), bytes};
    }

    std::array<std::uint8_t, protocol::kReplySize> reply{};

private:
    HANDLE m_pipe;
    HANDLE m_event;
    OVERLAPPED m_overlapped{};
};

class ProgramChannel : public ::testing::Test {
protected:
    SvnSandbox m_sandbox{{"a.txt"}};
    CacheProcess m_program;
};

TEST_F(ProgramChannel, TheProgramTakesTheChannelAndAnswersOverIt) {
    PipeClient client(m_program.PipeName());
    const std::string file = m_sandbox.WcPath("a.txt");
    const auto first = client.Ask(file);  // offers the channel
    ASSERT_TRUE(first.result) << first.error;
    const auto answer = client.reply;
    EXPECT_NE(protocol::DecodeReply(answer).revision, 0);
    for (int again = 0; again < 3; ++again) {
        client.reply = {};
        const auto later = client.Ask(file);
        ASSERT_TRUE(later.result) << later.error;
        EXPECT_EQ(later.bytes, protocol::kReplySize);
        EXPECT_EQ(client.reply, answer);
    }
    EXPECT_TRUE(HoldsChannelFile(OpenFilesOf(getpid())));
    const pid_t program = SocketServerProcess(m_program.SocketPath());
    ASSERT_GT(program, 0);
    EXPECT_TRUE(HoldsChannelFile(OpenFilesOf(program)));
}

// One message per transaction: what did not fit is gone with the failed one.
TEST_F(ProgramChannel, AReplyThatDoesNotFitFailsAndLeavesNothingBehind) {
    PipeClient client(m_program.PipeName());
    const std::string file = m_sandbox.WcPath("a.txt");
    ASSERT_TRUE(client.Ask(file).result);
    const auto answer = client.reply;
    client.reply = {};
    const auto cut = client.Ask(file, 8);
    EXPECT_FALSE(cut.result);
    EXPECT_EQ(cut.error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(cut.bytes, 8u);
    EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + 8, client.reply.begin()));
    EXPECT_TRUE(std::all_of(client.reply.begin() + 8, client.reply.end(), [](std::uint8_t b) { return b == 0; }));
    const auto whole = client.Ask(file);
    ASSERT_TRUE(whole.result) << whole.error;
    EXPECT_EQ(client.reply, answer);
}

// A stopped program cannot answer: its transaction fails at once, as a
// time-out, rather than at the wait's limit. Once it dies, a transaction
// still outstanding ends at once, with the broken pipe.
TEST_F(ProgramChannel, AStoppedProgramFailsATransactionAtOnceAndOneThatDiesBreaksIt) {
    PipeClient client(m_program.PipeName());
    const std::string file = m_sandbox.WcPath("a.txt");
    ASSERT_TRUE(client.Ask(file).result);
    ASSERT_TRUE(m_program.Stop());
    EXPECT_EQ(client.Ask(file).error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));

    PipeClient outstanding(m_program.PipeName());
    ASSERT_EQ(outstanding.Ask(file, protocol::kReplySize, 0).error, static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(m_program.Signal(SIGKILL));
    const auto ended = outstanding.Wait(INFINITE);
    EXPECT_FALSE(ended.result);
    EXPECT_EQ(ended.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

// A client that speaks the socket itself and offers a file with its request.
// The program keeps to the socket unless the file is one it can rely on, and
// says that it took one by passing it back.
TEST_F(ProgramChannel, TakesOnlyAnOfferedFileItCanRelyOn) {
    const auto goodFile = [] {
        auto channel = platform::MessageChannel::Create();
        return platform::UniqueFd(fcntl(channel->File(), F_DUPFD_CLOEXEC, 0));
    };
    const auto unsealedFile = [] {
        platform::UniqueFd file(memfd_create("unsealed", MFD_CLOEXEC));
        struct stat info {};
        auto channel = platform::MessageChannel::Create();
        EXPECT_EQ(fstat(channel->File(), &info), 0);
        EXPECT_EQ(ftruncate(file.Get(), info.st_size), 0);
        return file;
    };
    struct Case {
        const char* what;
        platform::UniqueFd offered;
        bool taken;
    };
    Case cases[] = {
        {"sealed, of the channel's size", goodFile(), true},
        {"not sealed", unsealedFile(), false},
    };
    const std::vector<std::uint8_t> request = protocol::EncodeRequest(WindowsForm(m_sandbox.WcPath("a.txt")));
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto address = platform::LocalSocketAddress::Of(m_program.SocketPath());
        ASSERT_TRUE(address);
        platform::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        ASSERT_EQ(connect(socket.Get(), address->Get(), address->Size()), 0);
        ASSERT_EQ(platform::SendWithFile(socket.Get(), request, c.offered.Get(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));

        std::array<std::uint8_t, 64> reply{};
        platform::UniqueFd passed;
        ASSERT_EQ(platform::ReceiveWithFile(socket.Get(), reply, 0, passed),
                  static_cast<ssize_t>(protocol::kReplySize));
        EXPECT_EQ(passed.Valid(), c.taken);
        if (c.taken) {
            struct stat mine {};
            struct stat theirs {};
            ASSERT_EQ(fstat(c.offered.Get(), &mine), 0);
            ASSERT_EQ(fstat(passed.Get(), &theirs), 0);
            EXPECT_EQ(mine.st_ino, theirs.st_ino);
            continue;
        }
        // Refused, the offer leaves the client on the socket, served as before.
        ASSERT_EQ(send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        EXPECT_EQ(recv(socket.Get(), reply.data(), reply.size(), 0), static_cast<ssize_t>(protocol::kReplySize));
    }
}

// The channel's words are the client's to write as well: one that says the
// server watches its slot, when it does not, posts without a doorbell. Its
// request is still found and answered, within the program's periodic look.
TEST_F(ProgramChannel, AClientThatSaysTheServerWatchesIsStillAnswered) {
    auto channel = platform::MessageChannel::Create();
    ASSERT_NE(channel, nullptr);
    const std::vector<std::uint8_t> request = protocol::EncodeRequest(WindowsForm(m_sandbox.WcPath("a.txt")));
    const auto address = platform::LocalSocketAddress::Of(m_program.SocketPath());
    ASSERT_TRUE(address);
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(socket.Get(), address->Get(), address->Size()), 0);
    ASSERT_EQ(platform::SendWithFile(socket.Get(), request, channel->File(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::array<std::uint8_t, 64> reply{};
    platform::UniqueFd passed;
    ASSERT_EQ(platform::ReceiveWithFile(socket.Get(), reply, 0, passed), static_cast<ssize_t>(protocol::kReplySize));
    ASSERT_TRUE(passed.Valid());
    // Long after the program's own watch of the slot has ended.
    pollfd quiet{socket.Get(), POLLIN, 0};
    ASSERT_EQ(poll(&quiet, 1, 100), 0);

    channel->SetServerWatching(true);
    ASSERT_TRUE(channel->PostRequest(request));  // no doorbell needed, it believes
    std::optional<std::size_t> answered;
    for (int look = 0; look < 1000 && !answered; ++look) {
        pollfd doorbell{socket.Get(), POLLIN, 0};
        poll(&doorbell, 1, 10);
        answered = channel->TakeReply(reply);
    }
    EXPECT_EQ(answered, protocol::kReplySize);
}

}  // namespace
}  // namespace tarnwick::statuscache::test
