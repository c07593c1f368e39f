// The serving loop on a real socket, in this process so that its clock can
// be moved by hand.
#include <gtest/gtest.h>

#include <thread>

#include "platform/testing.h"
#include "statuscache/pipe_server.h"
#include "tests/statuscache/cache_process.h"

namespace tarnwick::statuscache::test {
namespace {

class ServingLoop : public ::testing::Test {
protected:
    void Start(const ServerOptions& options) {
        m_options = options;
        ASSERT_EQ(m_socket.Open(SocketPathOf(m_pipe)), PipeSocket::Claim::Listening);
        m_server = std::thread([this] { PipeServer(m_socket, m_service, m_options, [](const std::string&) {}).Run(); });
    }
    void TearDown() override {
        if (m_server.joinable()) {
            // It leaves at its next look at the clock.
            m_clock.Advance(m_options.idleExitMs);
            m_server.join();
        }
    }
    // Answered, so the loop has also done what it does after reading.
    bool AnsweredTwice(CacheClient& client) { return client.Query("/").has_value() && client.Query("/").has_value(); }

    platform::testing::ManualClock m_clock{1'000'000};
    const std::u16string m_pipe = UniquePipeName();
    PipeSocket m_socket;
    StatusService m_service{ServiceOptions{}};
    ServerOptions m_options;
    std::thread m_server;
};

TEST_F(ServingLoop, ClosesAConnectionThatAsksNothingInTime) {
    ServerOptions options;
    options.firstRequestMs = 5000;
    Start(options);
    CacheClient silent(m_pipe);
    CacheClient asking(m_pipe);
    ASSERT_TRUE(silent.Connected());
    ASSERT_TRUE(AnsweredTwice(asking));

    m_clock.Advance(4999);
    ASSERT_TRUE(AnsweredTwice(asking));
    EXPECT_FALSE(silent.ClosedByPeer(0));
    m_clock.Advance(1);
    EXPECT_TRUE(silent.ClosedByPeer(5000));
    // One that has asked may stay silent between requests.
    m_clock.Advance(options.firstRequestMs * 10);
    EXPECT_TRUE(AnsweredTwice(asking));
}

TEST_F(ServingLoop, ANewConnectionTakesThePlaceOfTheQuietestWhenFull) {
    ServerOptions options;
    options.maxClients = 2;
    Start(options);
    CacheClient first(m_pipe);
    ASSERT_TRUE(AnsweredTwice(first));
    CacheClient silent(m_pipe);
    ASSERT_TRUE(silent.Connected());

    // One that never asked goes first, though it came later.
    CacheClient second(m_pipe);
    EXPECT_TRUE(second.Query("/").has_value());
    EXPECT_TRUE(silent.ClosedByPeer(5000));
    EXPECT_FALSE(first.ClosedByPeer(0));

    // Then the one heard from the longest ago.
    CacheClient third(m_pipe);
    EXPECT_TRUE(third.Query("/").has_value());
    EXPECT_TRUE(first.ClosedByPeer(5000));
    EXPECT_TRUE(AnsweredTwice(second));
}

}  // namespace
}  // namespace tarnwick::statuscache::test
