// A pipe server inside the test binary: a thread that listens on the socket of
// a pipe name and answers each request message as the test asks.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix.h"

namespace tarnwick::test {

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
    TestPipeServer(std::u16string_view pipeName, Handler handler, int backlog = 8)
        : m_path(platform::PipeSocketPath(pipeName)), m_handler(std::move(handler)) {
        EXPECT_FALSE(m_path.empty());
        m_listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        unlink(m_path.c_str());
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(m_listener, backlog), 0);
        EXPECT_EQ(pipe(m_stop), 0);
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
        EXPECT_EQ(write(m_stop[1], "x", 1), 1);
        m_thread.join();
        for (int fd : m_connections) {
            close(fd);
        }
        m_connections.clear();
        close(m_listener);
        close(m_stop[0]);
        close(m_stop[1]);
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
    void Wake() { EXPECT_EQ(write(m_stop[1], "w", 1), 1); }

    void Serve() {
        for (;;) {
            std::vector<pollfd> watched{{m_stop[0], POLLIN, 0}, {m_listener, short(m_accepting ? POLLIN : 0), 0}};
            for (int fd : m_connections) {
                watched.push_back({fd, POLLIN, 0});
            }
            if (poll(watched.data(), watched.size(), -1) < 0) {
                continue;
            }
            if (watched[0].revents != 0) {
                char command = 0;
                if (read(m_stop[0], &command, 1) == 1 && command == 'x') {
                    return;
                }
                continue;
            }
            if (watched[1].revents != 0) {
                const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    m_connections.push_back(connection);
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
        std::vector<char> buffer(1 << 17);
        const ssize_t length = recv(fd, buffer.data(), buffer.size(), 0);
        PipeReply reply = PipeReply::Close();
        if (length > 0) {
            const std::string request(buffer.data(), static_cast<std::size_t>(length));
            {
                std::lock_guard guard(m_lock);
                m_requests.push_back(request);
            }
            reply = m_handler(request);
        }
        if (reply.kind == PipeReply::Kind::Send) {
            send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
        } else if (reply.kind == PipeReply::Kind::Close) {
            close(fd);
            std::erase(m_connections, fd);
        }
    }

    std::string m_path;
    Handler m_handler;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<bool> m_accepting{true};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_connections;  // the serving thread's, until it stops
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

}  // namespace tarnwick::test
