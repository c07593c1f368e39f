// The serving loop: one thread, non-blocking sockets and one poller, so no client
// (slow, silent, vanished or hostile) ever holds up another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/message_channel.h"
#include "platform/pipe_listener.h"
#include "platform/readiness_poller.h"
#include "platform/signal_descriptor.h"
#include "platform/unique_fd.h"
#include "protocol/messages.h"
#include "statuscache/status_service.h"

namespace tarnwick::statuscache {

struct ServerOptions {
    std::uint64_t idleExitMs = 10 * 60 * 1000;
    // How long a request waits for a walk before it gets what is known.
    std::uint64_t walkWaitMs = 2000;
    std::uint64_t socketCheckMs = 250;
    // A connection must ask within this time of being accepted. Once it has
    // asked it may stay open, silent, between requests (the plugin keeps its
    // pipe, and a pipe closed under it costs it one value).
    std::uint64_t firstRequestMs = 10'000;
    // At this many connections a new one takes the place of the one silent
    // the longest (one that never asked first), so no number of silent
    // connections shuts the others out.
    std::size_t maxClients = 256;
    // Out of descriptors, connections are left waiting until one is closed
    // or this time has passed, as one may free up elsewhere too.
    std::uint64_t acceptRetryMs = 100;
};

class PipeServer {
public:
    using Log = std::function<void(const std::string&)>;
    PipeServer(platform::PipeListener& listener, StatusService& service, ServerOptions options, Log log);

    // Serves until the socket file goes, the idle time runs out or a
    // termination signal arrives; at once when it cannot wait for what it
    // serves.
    void Run();

private:
    struct Client {
        platform::UniqueFd socket;
        std::string path;
        bool asked = false;
        bool waiting = false;
        std::string waitFolder;
        std::uint64_t generation = 0;
        // The folders whose walks were made for the request.
        Acceptance accepted;
        // Until it first asks: when it is closed. While waiting: when it gets
        // what is known.
        std::uint64_t deadline = 0;
        // Its entry in m_due, while the deadline counts.
        std::optional<std::uint64_t> due;
        // Order of the last time it was heard from (accepted or asked).
        std::uint64_t heard = 0;
        // The channel the client offered, once taken; until the reply that
        // says so has gone (channelTaken), the client still uses the socket.
        std::unique_ptr<platform::MessageChannel> channel;
        bool channelTaken = false;
    };
    static bool OnChannel(const Client& client) { return client.channel && !client.channelTaken; }
    void AcceptClients();
    // Stops taking connections for a while, as when no descriptor is left:
    // the listening socket stays ready while they wait, and watched it would
    // wake the loop again at once.
    void PauseAccepting();
    void ResumeAccepting();
    // Closes the connection silent the longest that is not waiting for an
    // answer; false when every one is.
    bool MakeRoom();
    void ReadRequest(int fd, Client& client);
    // Serves the request the client posted on its channel, if one came.
    void ServeChannel(int fd, Client& client);
    // Serves the request of `size` bytes in m_request.
    void Serve(int fd, Client& client, std::size_t size);
    void Settle(int fd, Client& client, const Resolution& resolution);
    // Posts `reply` on the client's channel (ringing it if it sleeps) or sends it
    // over its socket; false when the connection failed.
    [[nodiscard]] bool Answer(int fd, Client& client, std::span<const std::uint8_t> reply);
    // Watches the slot of the client answered last for a moment; whether it asked.
    bool WatchHotClient();
    // Serves the request the client watched last posted on its channel, if
    // one came: the only request that comes without a doorbell.
    void ServeWatchedClient();
    // Serves every request waiting on a channel. The words of a channel are
    // the client's to write too: one that says the server watches makes the
    // client post without a doorbell, and only this look, made as often as
    // the socket check, still finds its request.
    void ServeEveryChannel();
    // Enters the client's deadline in m_due while it counts (before its first
    // request and while it waits for a walk), and takes it out otherwise.
    void TrackDeadline(int fd, Client& client);
    void Drop(int fd);
    void FinishWalks();
    void ExpireDeadlines();
    int Timeout(std::uint64_t now, std::optional<std::uint64_t> serviceDue) const;
    // Whether the loop must wake for the socket check: to see whether its
    // socket's name is still its own, or a channel that asks without a
    // doorbell. Otherwise a loop with nothing to do sleeps until its idle end.
    bool NeedsSocketCheck() const;

    platform::PipeListener& m_listener;
    StatusService& m_service;
    ServerOptions m_options;
    Log m_log;
    platform::ReadinessPoller m_poller;
    platform::SignalDescriptor m_signals;
    // Why the loop cannot run, when it cannot.
    std::string m_broken;
    std::unordered_map<int, Client> m_clients;
    std::uint64_t m_heardCount = 0;
    std::uint64_t m_lastActivity = 0;
    std::uint64_t m_nextSocketCheck = 0;
    // While connections are not taken: when they are again.
    std::optional<std::uint64_t> m_acceptDue;
    // The client on the channel answered last, or -1.
    int m_hot = -1;
    // The client whose slot was watched before this round's wait, or -1.
    int m_watched = -1;
    // The deadlines that count, soonest first, so that a round looks only at
    // those that are due.
    std::set<std::pair<std::uint64_t, int>> m_due;
    // Room for the longest request, made once; left uninitialised, as only
    // what arrives is read.
    static constexpr std::size_t kRequestRoom = protocol::kMaxRequestSize + 1;
    std::unique_ptr<std::uint8_t[]> m_request = std::make_unique_for_overwrite<std::uint8_t[]>(kRequestRoom);
};

}  // namespace tarnwick::statuscache
