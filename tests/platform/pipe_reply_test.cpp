// A reply that the server posted on the channel is the client's even when the
// connection breaks while the client waits for its doorbell: a server that
// answers and then closes the connection (or ends) with the client's
// doorbells still unread makes the client's wait fail with a reset, although
// the reply is there.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <latch>
#include <string>

#include "platform/testing.h"
#include "platform/windows.h"
#include "tests/platform/test_pipe_server.h"

namespace {

using platform::testing::Syscall;
using tarnwick::test::PipeReply;
using tarnwick::test::Road;
using tarnwick::test::TestPipeServer;

constexpr const char16_t* kPipe = u"\\\\.\\pipe\\PipeReplyTest";

TEST(PipeReply, PostedOnTheChannelBeforeTheConnectionBrokeIsTaken) {
    std::latch asleep(1);
    std::latch rung(1);
    TestPipeServer server(
        kPipe,
        [&](const std::string&) {
            asleep.wait();
            return PipeReply::Send("answer");
        },
        8, Road::Channel);
    HANDLE pipe = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr));
    std::array<char, 16> reply{};
    DWORD read = 0;
    ASSERT_TRUE(TransactNamedPipe(pipe, const_cast<char*>("offer"), 5, reply.data(), 16, &read, nullptr));

    platform::testing::FaultScope faults;
    // The client waits for the doorbell once it has said that it sleeps; the
    // server answers then, and rings (the second send: the client's own
    // doorbell comes first); the wait then fails as a reset connection fails it.
    faults.RunOnCall(Syscall::Recvmsg, [&] {
        asleep.count_down();
        rung.wait();
    });
    faults.RunOnCall(
        Syscall::Send, [&] { rung.count_down(); }, 2);
    faults.Fail(Syscall::Recvmsg, ECONNRESET);
    EXPECT_TRUE(TransactNamedPipe(pipe, const_cast<char*>("question"), 8, reply.data(), 16, &read, nullptr));
    EXPECT_EQ(std::string(reply.data(), read), "answer");
    EXPECT_EQ(faults.Calls(Syscall::Recvmsg), 1u) << "the wait for the doorbell was not met";
    CloseHandle(pipe);
}

}  // namespace
