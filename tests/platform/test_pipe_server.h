// A pipe server inside the test binary: a thread that listens on the socket of
// a pipe name and answers each request message as the test asks, over the
// socket or, when asked to take the channels that clients offer, over each
// client's channel. A client then has to make one exchange first (the one
// that offers its channel), which the server answers with an empty reply
// and neither records nor hands to the test; a later request that comes
// over the socket instead of the channel fails the test.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_socket.h"
#include "platform/message_channel.h"
#include "platform/pipe_listener.h"
#include "platform/posix.h"
#include "platform/unique_fd.h"

namespace tarnwick::test {

enum class Road { Socket, Channel };

struct PipeReply {
    enum class Kind { Send, Hang, Close } kind;
    std::string bytes;  // for Send

    static PipeReply Send(std::string bytes) { return {Kind::Send, std::move(bytes)}; }
    static PipeReply Hang() { return {Kind::Hang, {}}; }    // keep the connection, never answer
    static PipeReply Close() { return {Kind::Close, {}}; }  // drop the connection without answer
};

class TestPipeServer {
public:
    using Handler = std::function<PipeReply(const std::string& request)>;

    // Listens with a backlog of `backlog`; while `accepting` is false the
    // connections stay queued, so a full queue makes the pipe busy.
    TestPipeServer(std::u16string_view pipeName, Handler handler, int backlog = 8, Road road = Road::Socket)
        : m_path(platform::PipeSocketPath(pipeName)), m_handler(std::move(handler)), m_road(road) {
        EXPECT_FALSE(m_path.empty());
        m_listener = platform::UniqueFd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        const auto address = platform::LocalSocketAddress::Of(m_path);
        EXPECT_TRUE(address.has_value());
        unlink(m_path.c_str());
        EXPECT_EQ(address ? bind(m_listener.Get(), address->Get(), address->Size()) : -1, 0);
        EXPECT_EQ(listen(m_listener.Get(), backlog), 0);
        int stop[2] = {-1, -1};
        EXPECT_EQ(pipe(stop), 0);
        m_stopRead = platform::UniqueFd(stop[0]);
        m_stopWrite = platform::UniqueFd(stop[1]);
        m_thread = std::thread([this] { Serve(); });
    }

    ~TestPipeServer() { Stop(); }
    TestPipeServer(const TestPipeServer&) = delete;
    TestPipeServer& operator=(const TestPipeServer&) = delete;

    // Ends the server: its socket file goes and every connection closes.
    void Stop() {
        if (!m_thread.joinable()) {
            return;
        }
        EXPECT_EQ(write(m_stopWrite.Get(), "x", 1), 1);
        m_thread.join();
        m_connections.clear();
        m_channels.clear();
        m_listener.Reset();
        m_stopRead.Reset();
        m_stopWrite.Reset();
        unlink(m_path.c_str());
    }

    void SetAccepting(bool accepting) {
        m_accepting = accepting;
        Wake();
    }

    std::vector<std::string> Requests() {
        std::lock_guard guard(m_lock);
        return m_requests;
    }

    int ConnectionsAccepted() const { return m_accepted; }

private:
    void Wake() { EXPECT_EQ(write(m_stopWrite.Get(), "w", 1), 1); }

    void Serve() {
        for (;;) {
            std::vector<pollfd> watched{{m_stopRead.Get(), POLLIN, 0},
                                        {m_listener.Get(), short(m_accepting ? POLLIN : 0), 0}};
            for (const platform::UniqueFd& connection : m_connections) {
                watched.push_back({connection.Get(), POLLIN, 0});
            }
            if (poll(watched.data(), watched.size(), -1) < 0) {
                continue;
            }
            if (watched[0].revents != 0) {
                char command = 0;
                if (read(m_stopRead.Get(), &command, 1) == 1 && command == 'x') {
                    return;
                }
                continue;
            }
            if (watched[1].revents != 0) {
                platform::UniqueFd connection(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (connection.Valid()) {
                    m_connections.push_back(std::move(connection));
                    ++m_accepted;
                }
            }
            for (std::size_t i = 2; i < watched.size(); ++i) {
                if (watched[i].revents != 0) {
                    Answer(watched[i].fd);
                }
            }
        }
    }

    void Answer(int fd) {
        const auto channel = m_channels.find(fd);
        if (channel != m_channels.end()) {
            AnswerOnChannel(fd, *channel->second);
            return;
        }
        // The calls the status cache program makes, so the client meets the
        // same server whichever it talks to.
        std::vector<std::uint8_t> buffer(1 << 17);
        platform::UniqueFd offer;
        const std::ptrdiff_t length = platform::ReceiveRequest(fd, buffer, offer);
        // A server of the socket road takes no file: the offer is dropped.
        if (offer.Valid() && m_road == Road::Channel) {
            auto taken = platform::MessageChannel::Adopt(std::move(offer));
            ASSERT_NE(taken, nullptr);
            EXPECT_TRUE(platform::SendReply(fd, {}, taken->File()));
            m_channels.emplace(fd, std::move(taken));
            return;
        }
        EXPECT_TRUE(length <= 0 || m_road == Road::Socket) << "a request over the socket of a channel server";
        const auto received = static_cast<std::size_t>(std::max<std::ptrdiff_t>(length, 0));
        Reply(fd,
              length > 0 ? std::optional<std::string>(std::in_place, buffer.begin(),
                                                      buffer.begin() + std::min(received, buffer.size()))
                         : std::nullopt,
              [&](const std::string& bytes) {
                  platform::SendReply(fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, -1);
              });
    }

    // Over the socket comes only the doorbell; the request waits in the channel.
    void AnswerOnChannel(int fd, platform::MessageChannel& channel) {
        if (!platform::TakeDoorbell(fd)) {
            Reply(fd, std::nullopt, nullptr);
            return;
        }
        std::vector<std::uint8_t> buffer(platform::MessageChannel::kSlotCapacity);
        const auto length = channel.TakeRequest(buffer);
        if (!length) {
            return;  // a doorbell left over from an earlier request
        }
        const std::string request(buffer.begin(), buffer.begin() + std::min(*length, buffer.size()));
        Reply(fd, request, [&](const std::string& bytes) {
            if (channel.PostReply({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})) {
                platform::RingDoorbell(fd);
            }
        });
    }

    // Answers `request` (none: the connection ended) as the test's handler says.
    void Reply(int fd, const std::optional<std::string>& request, const std::function<void(const std::string&)>& send) {
        PipeReply reply = PipeReply::Close();
        if (request) {
            {
                std::lock_guard guard(m_lock);
                m_requests.push_back(*request);
            }
            reply = m_handler(*request);
        }
        if (reply.kind == PipeReply::Kind::Send) {
            send(reply.bytes);
        } else if (reply.kind == PipeReply::Kind::Close) {
            m_channels.erase(fd);
            std::erase_if(m_connections, [fd](const platform::UniqueFd& connection) { return connection.Get() == fd; });
        }
    }

    std::string m_path;
    Handler m_handler;
    Road m_road;
    // The channels taken, by connection; the serving thread's.
    std::map<int, std::unique_ptr<platform::MessageChannel>> m_channels;
    platform::UniqueFd m_listener;
    platform::UniqueFd m_stopRead;  // wakes the serving thread; 'x' ends it
    platform::UniqueFd m_stopWrite;
    std::atomic<bool> m_accepting{true};
    std::atomic<int> m_accepted{0};
    std::vector<platform::UniqueFd> m_connections;  // the serving thread's, until it stops
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

}  // namespace tarnwick::test
