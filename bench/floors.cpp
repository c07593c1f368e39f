/*
 * Takes floor figures to set the plugin's own against: one svn run, round trips over a bare
 * socket, and round trips over the shared memory channel. Both round-trip measurements fork an
 * echo process with StartEcho, connect to it, and hand TimeTrips one closure that makes a trip and
 * one that hangs up. Hanging up ends the echo's loop, which lets TimeTrips reap it and count its
 * processor time. When the set-up fails they return before recording a figure.
 */
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "bench/measurements.h"
#include "bench/plugin_session.h"
#include "platform/local_socket.h"
#include "platform/message_channel.h"
#include "platform/posix.h"
#include "platform/unique_fd.h"
#include "protocol/messages.h"

namespace tarnwick::bench {
namespace {

// Times `messages` round trips of 524-byte requests and 16-byte replies,
// each on its own as each value of a listing is, made by `trip` (false: it
// failed) against the echo process `echo`, which ends when the client goes
// (`hangUp`). The processor time counts both ends: this process and the
// reaped echo process.
template <class Trip, class HangUp>
void TimeTrips(int messages, pid_t echo, Trip trip, HangUp hangUp, Results& results) {
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    std::vector<double> trips;
    trips.reserve(static_cast<std::size_t>(messages));
    const auto start = Clock::now();
    while (trips.size() < static_cast<std::size_t>(messages)) {
        const auto before = Clock::now();
        if (!trip()) {
            break;
        }
        trips.push_back(Seconds(Clock::now() - before));
    }
    // A run cut short by a failed trip records no time or percentiles, since they would describe
    // fewer messages than asked for.
    if (trips.size() == static_cast<std::size_t>(messages)) {
        results["seconds"] = Seconds(Clock::now() - start);
        Percentiles(trips, results);
    }
    // The order matters: this process is read first, then the hang-up lets the echo end, and
    // waitpid reaps it. RUSAGE_CHILDREN covers reaped children only, so reading it earlier would
    // miss the echo.
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    hangUp();
    waitpid(echo, nullptr, 0);
    // With 1000 messages, 0.004 s spent here and 0.006 s in the echo give 10 microseconds a trip.
    results["cpu"] = (cpu + CpuSeconds(RUSAGE_CHILDREN)) / messages;
}

// A listening socket at `path` and an echo process that serves its one
// client with `serve`; the echo's process id, or -1.
template <class Serve>
pid_t StartEcho(const std::string& path, Serve serve) {
    const auto address = platform::LocalSocketAddress::Of(path);
    const platform::UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener.Valid() || !address || bind(listener.Get(), address->Get(), address->Size()) != 0 ||
        listen(listener.Get(), 1) != 0) {
        return -1;
    }
    std::fflush(nullptr);
    // The socket listens before the fork, so the parent can connect at once and wait in the
    // backlog until the echo accepts. The parent's descriptor closes on return; the echo's
    // inherited copy keeps the socket open.
    const pid_t echo = fork();
    if (echo == 0) {
        serve(accept(listener.Get(), nullptr, nullptr));
        // Ends the child here, so it never returns into the caller and destroys its copy of the
        // BenchFolder, which would delete the folder under the parent.
        _exit(0);
    }
    return echo;
}

}  // namespace

// The time includes starting the svn process. A failed run gives NaN, which cannot be mistaken for
// a fast one.
double SvnStatusWalk(const std::string& folder) {
    const auto start = Clock::now();
    const bool ok = RunTool("svn", {"status", "-v", "--depth", "immediates", folder});
    return ok ? Seconds(Clock::now() - start) : std::nan("");
}

void BareSocketRoundTrips(int messages, int busy, Results& results) {
    BenchFolder folder;
    const std::string path = folder.Path() + "/echo";
    const pid_t echo = StartEcho(path, [](int client) {
        char request[tarnwick::protocol::kRequestSize];
        char reply[tarnwick::protocol::kReplySize] = {};
        // SOCK_SEQPACKET keeps message boundaries, so one recv yields one whole request. When the
        // client closes, recv returns 0 and the echo ends.
        while (recv(client, request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
            send(client, reply, sizeof reply, MSG_NOSIGNAL);
        }
    });
    const auto address = platform::LocalSocketAddress::Of(path);
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (echo < 0 || !fd.Valid() || !address || connect(fd.Get(), address->Get(), address->Size()) != 0) {
        return;
    }
    // Outlives the TimeTrips call, so the load lasts through the timing and these processes are
    // reaped too late to be counted in its cpu figure. They close their inherited copies of fd;
    // otherwise fd.Reset() would not hang up on the echo.
    const BusyProcesses beside(busy);
    char request[tarnwick::protocol::kRequestSize] = {};
    char reply[tarnwick::protocol::kReplySize];
    TimeTrips(
        messages, echo,
        [&] {
            return send(fd.Get(), request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request) &&
                   recv(fd.Get(), reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply);
        },
        [&] { fd.Reset(); }, results);
}

void BareTransportRoundTrips(int messages, Results& results) {
    BenchFolder folder;
    const std::u16string pipe = u"\\\\.\\pipe\\TarnwickBareTransport";
    const pid_t echo = StartEcho(platform::PipeSocketPath(pipe), [](int client) {
        std::vector<std::uint8_t> request(platform::MessageChannel::kSlotCapacity);
        platform::UniqueFd offer;
        // The first message has to bring the client's channel file. The echo adopts it and sends
        // the channel's file back with its first reply; later requests go through the channel.
        if (platform::ReceiveWithFile(client, request, 0, offer) <= 0) {
            return;
        }
        const auto channel = platform::MessageChannel::Adopt(std::move(offer));
        const std::array<std::uint8_t, tarnwick::protocol::kReplySize> reply{};
        if (!channel || platform::SendWithFile(client, reply, channel->File(), MSG_NOSIGNAL) < 0) {
            return;
        }
        for (;;) {
            channel->SetServerWatching(true);
            platform::MessageChannel::SpinUntil([&] { return channel->RequestWaiting(); },
                                                platform::MessageChannel::kSpinLimit);
            channel->SetServerWatching(false);
            char doorbell = 0;
            // Looks again after lowering the watching flag: a request posted while it was up may
            // have come without a doorbell, and sleeping in recv would then miss it. A result of 0
            // or less means the client has gone.
            if (!channel->RequestWaiting() && recv(client, &doorbell, 1, 0) <= 0) {
                return;
            }
            if (channel->TakeRequest(request)) {
                const bool ring = channel->PostReply(reply);
                // PostReply tells whether the client needs waking, so the socket is left alone
                // when it does not.
                if (ring) {
                    send(client, &doorbell, 1, MSG_NOSIGNAL);
                }
            }
        }
    });
    PipeClient client(pipe);
    const std::array<std::uint8_t, tarnwick::protocol::kRequestSize> request{};
    // The first trip offers the channel; the timed ones run on it.
    if (echo < 0 || !client.Connected() || !client.Ask(request)) {
        return;
    }
    TimeTrips(
        messages, echo, [&] { return client.Ask(request); }, [&] { client.HangUp(); }, results);
}

}  // namespace tarnwick::bench
