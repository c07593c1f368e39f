// The serving loop on a real socket, in this process so that its clock can
// be moved by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/epoll.h>
#include <thread>

#include "platform/testing.h"
#include "statuscache/pipe_server.h"
#include "tests/statuscache/cache_process.h"
#include "tests/support/sandbox.h"

namespace {
// The epoll_ctl operation (EPOLL_CTL_ADD or _MOD) of which one call is to
// fail as the kernel fails it when short of memory, 0 for none; and how many
// calls of it pass first. Only the serving loop's thread makes such calls.
std::atomic<int> g_failingOperation{0};
std::atomic<int> g_passingCalls{0};
}  // namespace

// This program's own definition comes before the C library's, so the serving
// loop's calls pass here on their way to it.
extern "C" int epoll_ctl(int epoll, int operation, int fd, epoll_event* event) noexcept {
    using Call = int (*)(int, int, int, epoll_event*);
    static const auto next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "epoll_ctl"));
    if (operation == g_failingOperation && g_passingCalls-- == 0) {
        g_failingOperation = 0;
        errno = ENOMEM;
        return -1;
    }
    return next(epoll, operation, fd, event);
}

namespace tarnwick::statuscache::test {
namespace {

class ServingLoop : public ::testing::Test {
protected:
    void Start(const ServerOptions& options) {
        m_options = options;
        ASSERT_EQ(m_socket.Open(SocketPathOf(m_pipe)), platform::PipeListener::Claim::Listening);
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
    platform::PipeListener m_socket;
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

TEST_F(ServingLoop, ClosesAConnectionItCannotWatchAndServesTheOthers) {
    const struct {
        const char* when;
        int operation;
        int passingCalls;
        bool answered;  // before it is closed
    } cases[] = {
        {"accepted", EPOLL_CTL_ADD, 0, false},
        {"waiting for a walk", EPOLL_CTL_MOD, 0, false},
        {"answered after a walk", EPOLL_CTL_MOD, 1, true},
    };
    Start(ServerOptions{});
    CacheClient asking(m_pipe);
    ASSERT_TRUE(AnsweredTwice(asking));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        tarnwick::test::TempDir unwalked;
        g_passingCalls = c.passingCalls;
        g_failingOperation = c.operation;
        CacheClient unwatched(m_pipe);
        ASSERT_TRUE(unwatched.Connected());
        if (c.operation != EPOLL_CTL_ADD) {
            EXPECT_EQ(unwatched.Query(unwalked / "item", 5000).has_value(), c.answered);
        }
        // Left in the epoll set as it was, it would be heard no more: closed
        // only at its first-request time, or never once it has asked.
        EXPECT_TRUE(unwatched.ClosedByPeer(5000));
        EXPECT_EQ(g_failingOperation, 0) << "the fault was never met";
        EXPECT_TRUE(AnsweredTwice(asking));
    }
    CacheClient later(m_pipe);
    EXPECT_TRUE(AnsweredTwice(later));
}

TEST_F(ServingLoop, AnswersFromTheWalksOfEveryFolderARequestNeededThoughNoneCanBeWatched) {
    // An item's answer may need the walks of several folders: one in folders
    // that are gone comes from the nearest that is there. Folders that cannot
    // be watched are walked again for the next request, but every walk made
    // while a request waits serves that request, or it would wait for the
    // walks of its folders in turn until its time runs out, which this
    // clock never does by itself.
    tarnwick::test::SvnSandbox s({"a.txt"});
    Start(ServerOptions{});
    CacheClient client(m_pipe);
    EXPECT_EQ(client.Query(s.WcPath("gone/deeper/item.txt"), 5000), kNoStatus);
    EXPECT_EQ(client.Query(s.WcPath("a.txt"), 5000), (ItemStatus{kStatusNormal, kStatusNone, 1}));
}

}  // namespace
}  // namespace tarnwick::statuscache::test
