// Round trip of one status request through CRemoteCacheLink to a running
// TSVNCache.exe with a warm cache, next to a bare ping-pong of the same
// message sizes over the same kind of socket, measured in the same run.
#include <benchmark/benchmark.h>

#include <apr_general.h>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "paths/working_copy_path.h"
#include "platform/local_socket.h"
#include "platform/posix.h"
#include "platform/trial_run.h"
#include "platform/unique_fd.h"
#include "status/remote_cache_link.h"

namespace {

using tarnwick::bench::RunTool;
using Clock = std::chrono::steady_clock;

// A private runtime folder, a working copy with one committed file, and the
// status cache program serving this session's pipe from it.
class Fixture {
public:
    Fixture() : m_root(m_folder.Path()) {
        RunTool("svnadmin", {"create", m_root + "/repo"});
        RunTool("svn", {"checkout", "--quiet", "file://" + m_root + "/repo", m_root + "/wc"});
        std::FILE* file = std::fopen((m_root + "/wc/a.txt").c_str(), "w");
        if (file != nullptr) {
            std::fputs("text\n", file);
            std::fclose(file);
        }
        RunTool("svn", {"add", "--quiet", m_root + "/wc/a.txt"});
        RunTool("svn", {"commit", "--quiet", "-m", "r1", m_root + "/wc"});
        m_cache.emplace(std::string(TARNWICK_BIN_DIR) + "/TSVNCache.exe",
                        std::vector<std::string>{"--idle-exit", "120"});
    }
    std::u16string FilePath() const {
        const std::string path = m_root + "/wc/a.txt";
        return std::u16string(path.begin(), path.end());
    }
    std::string EchoSocketPath() const { return m_root + "/runtime/echo"; }

private:
    tarnwick::bench::BenchFolder m_folder;
    std::string m_root;
    // Ends before the folder goes.
    std::optional<platform::TrialRun> m_cache;
};

// Answers every 524-byte message with 16 bytes, as the program does, minus
// the program's work.
class EchoServer {
public:
    explicit EchoServer(const std::string& path)
        : m_listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)),
          m_client(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
        const auto address = platform::LocalSocketAddress::Of(path);
        if (address) {
            bind(m_listener.Get(), address->Get(), address->Size());
        }
        listen(m_listener.Get(), 1);
        m_thread = std::thread([this] {
            const platform::UniqueFd client(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            std::array<std::uint8_t, 524> request{};
            const std::array<std::uint8_t, 16> reply{};
            while (recv(client.Get(), request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
                send(client.Get(), reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        });
        if (address) {
            connect(m_client.Get(), address->Get(), address->Size());
        }
    }
    ~EchoServer() {
        // Ends the echo thread's loop; its socket closes with it.
        shutdown(m_client.Get(), SHUT_RDWR);
        m_thread.join();
    }
    bool RoundTrip() {
        std::array<std::uint8_t, 524> request{};
        std::array<std::uint8_t, 16> reply{};
        request[0] = 12;
        return send(m_client.Get(), request.data(), request.size(), MSG_NOSIGNAL) == 524 &&
               recv(m_client.Get(), reply.data(), reply.size(), 0) == 16;
    }

private:
    platform::UniqueFd m_listener;
    platform::UniqueFd m_client;
    std::thread m_thread;
};

void BM_StatusRequestVersusPingPong(benchmark::State& state) {
    Fixture fixture;
    tarnwick::CRemoteCacheLink link;
    tarnwick::CWorkingCopyPath path(fixture.FilePath());
    tarnwick::protocol::CacheStatusResponse reply{};
    // Connect (the program may still be starting) and warm its cache.
    bool answered = false;
    for (int attempt = 0; attempt < 200 && !(answered = link.QueryItemStatus(path, reply)); ++attempt) {
        usleep(10'000);
    }
    if (!answered || reply.textStatus != 3) {
        state.SkipWithError("the status cache program gave no status");
        return;
    }
    EchoServer echo(fixture.EchoSocketPath());
    Clock::duration queryTime{}, pingTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        reply = {};
        benchmark::DoNotOptimize(link.QueryItemStatus(path, reply));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(echo.RoundTrip());
        pingTime += Clock::now() - middle;
        queryTime += middle - start;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double queryUs = std::chrono::duration<double, std::micro>(queryTime).count() / iterations;
    const double pingUs = std::chrono::duration<double, std::micro>(pingTime).count() / iterations;
    state.counters["query_us"] = queryUs;
    state.counters["pingpong_us"] = pingUs;
    state.counters["ratio"] = pingUs > 0 ? queryUs / pingUs : 0;
}
BENCHMARK(BM_StatusRequestVersusPingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    apr_initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    apr_terminate();
    return 0;
}
