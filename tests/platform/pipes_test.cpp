// Pipe clients against a real socket server in this test binary.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "platform/local_socket.h"
#include "platform/posix.h"
#include "platform/testing.h"
#include "platform/unique_fd.h"
#include "platform/windows.h"
#include "tests/platform/test_pipe_server.h"
#include "tests/support/child_process.h"

namespace {

using tarnwick::test::PipeReply;
using tarnwick::test::Road;
using tarnwick::test::TestPipeServer;

// Drives the client side of the pipe functions (opening, waiting for a free place, plain and
// overlapped transactions) against a server in this process, a bare listening socket or a child
// process. A typical test starts a server on the shared pipe name, builds a Client, sends a
// request through Transact, waits on the client's event and then asks GetOverlappedResult how it
// ended. The server has to exist before the Client, whose constructor connects at once. Tests of
// PipeRoadsTest run once for each Road, so they may assert only what holds on both.
constexpr const char16_t* kPipe = u"\\\\.\\pipe\\PipesTest";

// Counts up from `first`, so a shifted, shortened or mixed-up message compares unequal: Bytes(4)
// is "abcd" and Bytes(0) is empty. Long messages wrap around the range of a char, so Bytes(524,
// 'A') also holds zero bytes, which a transfer that treated messages as C strings would cut short.
std::string Bytes(std::size_t count, char first = 'a') {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(first + i);
    }
    return bytes;
}

// FILE_FLAG_OVERLAPPED is what lets a transaction on this handle stay pending. On failure the
// result is INVALID_HANDLE_VALUE and the reason is in GetLastError(); otherwise the caller closes
// the handle.
HANDLE Open() {
    return CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// A connected client in message mode with an event for its transactions. On
// the channel road it first makes the exchange that offers its channel.
struct Client {
    // The event is manual-reset and starts unset: a wait that succeeds leaves it set, so it can be
    // waited on again after the transaction has ended.
    explicit Client(Road road = Road::Socket) : pipe(Open()), event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
        // Without message mode every later transaction would fail with ERROR_BAD_PIPE, as
        // ReadModeAcceptsMessagesOnly shows.
        EXPECT_TRUE(SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr));
        overlapped.hEvent = event;
        if (road == Road::Channel) {
            // No OVERLAPPED is passed, so the exchange is over before the constructor returns. It
            // gets an empty reply even from a HeldServer that has not been released, and it is not
            // counted in the server's Requests().
            EXPECT_TRUE(TransactNamedPipe(pipe, const_cast<char*>("offer"), 5, reply.data(), 16, &read, nullptr));
            EXPECT_EQ(read, 0u);
        }
    }
    ~Client() {
        // A test that closes the pipe itself sets the member to INVALID_HANDLE_VALUE, which keeps
        // the handle from being closed twice.
        if (pipe != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe);
        }
        // The event goes last: closing the pipe ends an outstanding transaction, which until then
        // could still signal it.
        CloseHandle(event);
    }
    // FALSE with ERROR_IO_PENDING is no failure here: the reply then arrives later, in this
    // object's own buffer and record. The Client must therefore stay where it is until the
    // transaction ends or the pipe is closed. Replies beyond the 16 bytes of `reply` end with
    // ERROR_MORE_DATA.
    BOOL Transact(const std::string& request) {
        return TransactNamedPipe(pipe, const_cast<char*>(request.data()), static_cast<DWORD>(request.size()),
                                 reply.data(), static_cast<DWORD>(reply.size()), &read, &overlapped);
    }

    HANDLE pipe;
    HANDLE event;
    OVERLAPPED overlapped{};
    std::array<char, 16> reply{};
    DWORD read = 0;
};

using platform::testing::Api;

class PipesTest : public ::testing::Test {
protected:
    // Made anew for each test, as gtest builds one fixture per test, so a fault planned in one
    // test is not carried into the next.
    platform::testing::FaultScope m_faults;
};

// The promises of a pipe hold on either road a message may take.
class PipeRoadsTest : public PipesTest, public ::testing::WithParamInterface<Road> {};

// The generator puts the road's name into the test's name, so a failure reads as Channel or Socket
// instead of as index 1 or 0.
INSTANTIATE_TEST_SUITE_P(Roads, PipeRoadsTest, ::testing::Values(Road::Socket, Road::Channel),
                         [](const auto& info) { return info.param == Road::Socket ? "Socket" : "Channel"; });

TEST_F(PipesTest, OpeningWithoutAServerFindsNothing) {
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A socket file that nobody listens on any more.
    const std::string path = platform::PipeSocketPath(kPipe);
    {
        // The socket is bound but never listens, and the block closes it. The file stays behind,
        // because closing a Unix socket does not remove its path.
        const platform::UniqueFd stale(socket(AF_UNIX, SOCK_SEQPACKET, 0));
        const auto address = platform::LocalSocketAddress::Of(path);
        ASSERT_TRUE(address.has_value());
        ASSERT_EQ(bind(stale.Get(), address->Get(), address->Size()), 0);
    }
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The answer has to be that there is no pipe, not ERROR_SEM_TIMEOUT: waiting cannot help where
    // nobody listens.
    EXPECT_FALSE(WaitNamedPipeW(kPipe, 50));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A later server could not bind to this path while the file is there.
    unlink(path.c_str());
}

TEST_F(PipesTest, OnlyPipeNamesAreOpened) {
    // A path outside the pipe namespace is refused by its name, whether or not such a file exists.
    EXPECT_EQ(CreateFileW(u"\\tmp\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(PipesTest, FullQueueMakesThePipeBusyUntilTheServerAccepts) {
    TestPipeServer server(
        kPipe, [](const std::string&) { return PipeReply::Hang(); }, 0);
    // Accepting stops before the first client connects, so that client stays in the queue and
    // takes its only place. The second Open() then finds the pipe busy, which differs from finding
    // no pipe at all.
    server.SetAccepting(false);
    HANDLE queued = Open();
    ASSERT_NE(queued, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    EXPECT_FALSE(WaitNamedPipeW(kPipe, 20));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

    server.SetAccepting(true);
    // Accepting the queued client frees its place. The 10000 ms are an upper bound for slow
    // machines; the wait returns as soon as the pipe is free.
    EXPECT_TRUE(WaitNamedPipeW(kPipe, 10000));
    CloseHandle(queued);
}

TEST_F(PipesTest, ReadModeAcceptsMessagesOnly) {
    TestPipeServer server(kPipe, [](const std::string&) { return PipeReply::Send(Bytes(4)); });
    HANDLE pipe = Open();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    char reply[4];
    DWORD read = 0;
    // A freshly opened pipe is in byte mode, and a transaction needs message mode.
    EXPECT_FALSE(TransactNamedPipe(pipe, const_cast<char*>("x"), 1, reply, 4, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BAD_PIPE);

    DWORD noWait = 1;
    EXPECT_FALSE(SetNamedPipeHandleState(pipe, &noWait, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD message = PIPE_READMODE_MESSAGE;
    // The planned fault hits one call only: the next call fails for its own reason, the bad
    // handle, and the one after that succeeds.
    m_faults.Fail(Api::SetNamedPipeHandleState, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetNamedPipeHandleState(pipe, &message, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetNamedPipeHandleState(INVALID_HANDLE_VALUE, &message, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // The refused attempts before this must leave the handle usable, so the same pipe now switches
    // mode and completes a transaction.
    ASSERT_TRUE(SetNamedPipeHandleState(pipe, &message, nullptr, nullptr));
    EXPECT_TRUE(TransactNamedPipe(pipe, const_cast<char*>("x"), 1, reply, 4, &read, nullptr));
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(reply, 4), Bytes(4));
    CloseHandle(pipe);
}

// Replies of every length end the same way whether they arrive before the
// call returns or while somebody waits on the event.
TEST_P(PipeRoadsTest, OverlappedTransactionsReportLengthAndOverflow) {
    struct Case {
        std::size_t replyLength;
        bool succeeds;
        DWORD error;
        DWORD bytes;
    };
    const Case cases[] = {
        {16, true, ERROR_SUCCESS, 16},
        {8, true, ERROR_SUCCESS, 8},
        {0, true, ERROR_SUCCESS, 0},  // an empty reply is a reply, not a closed pipe
        {20, false, ERROR_MORE_DATA, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replyLength);
        // Each case gets a server of its own. The client is declared after it and so is closed
        // before the server goes away.
        TestPipeServer server(
            kPipe, [&](const std::string&) { return PipeReply::Send(Bytes(c.replyLength)); }, 8, GetParam());
        Client client(GetParam());
        const std::string request = Bytes(524, 'A');
        // The reply may already be there when the call returns, so three outcomes are allowed:
        // success, pending, or the case's own error straight away.
        if (!client.Transact(request)) {
            ASSERT_TRUE(GetLastError() == ERROR_IO_PENDING || GetLastError() == c.error);
        }
        // The event is set whichever way the transaction ended, failure included, so one wait
        // serves all outcomes.
        ASSERT_EQ(WaitForSingleObject(client.event, 10000), WAIT_OBJECT_0);
        DWORD bytes = 0;
        EXPECT_EQ(GetOverlappedResult(client.pipe, &client.overlapped, &bytes, FALSE) != FALSE, c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(bytes, c.bytes);
        // An overlong reply still delivers what fits: of the 20 bytes "a" to "t" the buffer holds
        // the first 16, "a" to "p", and the reported length is 16 as well.
        EXPECT_EQ(std::string(client.reply.data(), c.bytes), Bytes(c.replyLength).substr(0, c.bytes));
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0], request);
    }
}

// A server whose 16-byte reply waits until the test releases it.
struct HeldServer {
    // The handler keeps a shared_future because it may run for several requests, and a plain
    // future could be waited on but not copied with the handler. A test has to set `release` once,
    // and only once; after that each request is answered without delay.
    explicit HeldServer(Road road)
        : server(
              kPipe,
              [released = release.get_future().share()](const std::string&) {
                  released.wait();
                  return PipeReply::Send(Bytes(16));
              },
              8, road) {}

    std::promise<void> release;  // made before the server that waits on it
    TestPipeServer server;
};

TEST_P(PipeRoadsTest, PendingReplyIsCompletedByTheWaitOnItsEvent) {
    HeldServer held(GetParam());
    Client client(GetParam());
    ASSERT_FALSE(client.Transact("request"));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD bytes = 0;
    // FALSE as the last argument asks for the state without waiting, so an unfinished transaction
    // is reported as incomplete.
    EXPECT_FALSE(GetOverlappedResult(client.pipe, &client.overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(WaitForSingleObject(client.event, 10), WAIT_TIMEOUT);
    // A pipe carries one transaction at a time. The refused second one uses the same record and
    // buffer, and the checks after the release show that it left the first one intact.
    EXPECT_FALSE(client.Transact("second"));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    held.release.set_value();
    ASSERT_EQ(WaitForSingleObject(client.event, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(client.pipe, &client.overlapped, &bytes, FALSE));
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(std::string(client.reply.data(), 16), Bytes(16));
}

// A server whose answer is already queued when the request goes out: the
// transaction ends inside TransactNamedPipe, as Windows reports it, with the
// event set and the result ready at once.
TEST_F(PipesTest, ReplyAlreadyThereEndsTheTransactionAtOnce) {
    struct Case {
        const char* name;
        std::size_t replyLength;  // 0: the server shuts its sending side instead
        BOOL result;
        DWORD error;
        DWORD bytes;
    };
    const Case cases[] = {
        {"whole reply", 16, TRUE, ERROR_SUCCESS, 16},
        {"short reply", 5, TRUE, ERROR_SUCCESS, 5},
        {"overlong reply", 20, FALSE, ERROR_MORE_DATA, 16},
        {"end of stream", 0, FALSE, ERROR_BROKEN_PIPE, 0},
    };
    const std::string path = platform::PipeSocketPath(kPipe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        const auto address = platform::LocalSocketAddress::Of(path);
        ASSERT_TRUE(address.has_value());
        // A socket file left at this path would make bind fail with EADDRINUSE.
        unlink(path.c_str());
        ASSERT_EQ(bind(listener.Get(), address->Get(), address->Size()), 0);
        ASSERT_EQ(listen(listener.Get(), 1), 0);
        // The kernel completes a connection to a listening Unix socket before anyone accepts it,
        // so one thread can play both ends. The client has to come first, since accept4 would
        // block without it.
        Client client;
        const platform::UniqueFd connection(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(connection.Valid());
        if (c.replyLength == 0) {
            // Only the sending side is shut: the client reads the end of the stream, yet its
            // request can still be delivered and is received below.
            ASSERT_EQ(shutdown(connection.Get(), SHUT_WR), 0);
        } else {
            const std::string reply = Bytes(c.replyLength);
            // SOCK_SEQPACKET keeps the reply as one message, queued before the client has asked
            // anything.
            ASSERT_EQ(send(connection.Get(), reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
        }

        EXPECT_EQ(client.Transact("request"), c.result);
        if (!c.result) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(client.read, c.bytes);
        if (c.result) {
            EXPECT_EQ(WaitForSingleObject(client.event, 0), WAIT_OBJECT_0);
            // Starts at a value no case expects, so the check fails if the call leaves it
            // untouched.
            DWORD bytes = 99;
            EXPECT_TRUE(GetOverlappedResult(client.pipe, &client.overlapped, &bytes, FALSE));
            EXPECT_EQ(bytes, c.bytes);
        }
        EXPECT_EQ(std::string(client.reply.data(), c.bytes), Bytes(c.replyLength).substr(0, c.bytes));
        char request[16] = {};
        // The request's 7 bytes must already be there, hence no waiting. This holds for the
        // failing cases too: the request goes out before the reply is looked at.
        EXPECT_EQ(recv(connection.Get(), request, sizeof(request), MSG_DONTWAIT), 7);
        unlink(path.c_str());
    }
}

// Interrupts one thread with a signal every few milliseconds until stopped,
// or until it has sent `limit` signals.
class SignalRain {
public:
    SignalRain(pthread_t target, int limit) {
        struct sigaction ignore {};
        // A handler that does nothing, not SIG_IGN: an ignored signal would interrupt no system
        // call. SA_RESTART is not set either, so a blocked call can return with EINTR.
        ignore.sa_handler = [](int) {};
        sigaction(SIGUSR1, &ignore, &m_previous);
        m_thread = std::thread([this, target, limit] {
            while (!m_stop && m_sent < limit) {
                pthread_kill(target, SIGUSR1);
                ++m_sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~SignalRain() {
        // The thread has to be joined before the old action comes back, since a late SIGUSR1 under
        // the default action would end the process.
        Stop();
        sigaction(SIGUSR1, &m_previous, nullptr);
    }
    SignalRain(const SignalRain&) = delete;
    SignalRain& operator=(const SignalRain&) = delete;

    // Returns the number of signals sent, final once the thread is joined. The destructor calls it
    // again after a test has, which the joinable() check allows.
    int Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_sent;
    }

private:
    struct sigaction m_previous {};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

TEST_P(PipeRoadsTest, SignalsDoNotStretchTheWaitForAReply) {
    TestPipeServer server(
        kPipe, [](const std::string&) { return PipeReply::Hang(); }, 8, GetParam());
    Client client(GetParam());
    ASSERT_FALSE(client.Transact("request"));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // A wait that began anew at every signal would last as long as the signals.
    constexpr int kLimit = 400;
    // At 5 ms apart, 400 signals take at least 2 seconds, while a 50 ms wait leaves room for about
    // ten. A wait that restarted at each signal would end only after the last one, and the count
    // would reach the limit.
    SignalRain rain(pthread_self(), kLimit);
    EXPECT_EQ(WaitForSingleObject(client.event, 50), WAIT_TIMEOUT);
    EXPECT_LT(rain.Stop(), kLimit);
}

TEST_P(PipeRoadsTest, ClosingThePipeEndsAnOutstandingTransaction) {
    HeldServer held(GetParam());
    Client client(GetParam());
    ASSERT_FALSE(client.Transact("request"));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    CloseHandle(client.pipe);
    client.pipe = INVALID_HANDLE_VALUE;
    // The server is released only after the pipe is closed, so its reply finds no transaction to
    // complete: the event stays unset and the buffer stays all zero.
    held.release.set_value();
    EXPECT_EQ(WaitForSingleObject(client.event, 50), WAIT_TIMEOUT);
    EXPECT_EQ(client.reply, (std::array<char, 16>{}));
    EXPECT_EQ(client.overlapped.Internal, 0x103u);  // never completed into the caller's record
}

TEST_P(PipeRoadsTest, ServerThatGoesAwayBreaksThePipe) {
    TestPipeServer server(
        kPipe, [](const std::string&) { return PipeReply::Close(); }, 8, GetParam());
    Client client(GetParam());
    // The break may be noticed inside the call or only during the wait, so both errors are
    // accepted here; the final result must be the same.
    if (!client.Transact("request")) {
        ASSERT_TRUE(GetLastError() == ERROR_IO_PENDING || GetLastError() == ERROR_BROKEN_PIPE);
    }
    ASSERT_EQ(WaitForSingleObject(client.event, 10000), WAIT_OBJECT_0);
    DWORD bytes = 0;
    EXPECT_FALSE(GetOverlappedResult(client.pipe, &client.overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);

    // Writing to the closed connection fails instead of raising SIGPIPE.
    server.Stop();
    EXPECT_FALSE(client.Transact("again"));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

// A pipe server in a process of its own, which a test can stop as SIGSTOP or
// a debugger stops a program: it answers every request with 16 bytes, on
// the road its argument names, until its input ends.
const tarnwick::test::ChildRole kAnsweringServer("answering-pipe-server",
                                                 [](const tarnwick::test::ChildArguments& arguments) {
                                                     TestPipeServer server(
                                                         kPipe,
                                                         [](const std::string&) { return PipeReply::Send(Bytes(16)); },
                                                         8,
                                                         arguments.at(0) == "channel" ? Road::Channel : Road::Socket);
                                                     // Printed once the server exists, and flushed by
                                                     // endl, so a parent that has read this line can
                                                     // connect.
                                                     std::cout << "serving" << std::endl;
                                                     std::string rest;
                                                     // Keeps the server alive until the parent sends a
                                                     // line or closes the child's input.
                                                     std::getline(std::cin, rest);
                                                     return 0;
                                                 });

// A stopped server cannot answer before someone continues it: the
// transaction fails at once, as a time-out, instead of holding its caller
// for the whole wait; continued, the server answers again.
TEST_P(PipeRoadsTest, StoppedServerFailsTheTransactionAtOnce) {
    tarnwick::test::ChildProcess server(
        tarnwick::test::RoleCommand("answering-pipe-server", {GetParam() == Road::Channel ? "channel" : "socket"}));
    ASSERT_EQ(server.ReadLine(), "serving");
    Client client(GetParam());
    // The client connects first, because on the channel road its constructor needs an answer from
    // a running server.
    ASSERT_TRUE(server.Stop());
    if (!client.Transact("request")) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    ASSERT_EQ(WaitForSingleObject(client.event, 10000), WAIT_OBJECT_0) << "the whole wait ran out";
    DWORD bytes = 0;
    // The event being set means only that the transaction is over; the time-out itself is found in
    // the result.
    EXPECT_FALSE(GetOverlappedResult(client.pipe, &client.overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

    ASSERT_TRUE(server.Continue());
    // A second connection, so a late answer to the first client's request cannot be taken for the
    // reply to this one.
    Client again(GetParam());
    if (!again.Transact("request")) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    ASSERT_EQ(WaitForSingleObject(again.event, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(again.pipe, &again.overlapped, &bytes, FALSE));
    EXPECT_EQ(std::string(again.reply.data(), bytes), Bytes(16));
}

}  // namespace
