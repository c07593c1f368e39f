#include "statuscache/pipe_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/posix.h"
#include "platform/program_signals.h"
#include "protocol/messages.h"

namespace tarnwick::statuscache {
namespace {
using platform::kFailed;
using platform::kHungUp;
using platform::kPeerClosed;
using platform::kReadable;
}  // namespace

PipeServer::PipeServer(platform::PipeListener& listener, StatusService& service, ServerOptions options, Log log)
    : m_listener(listener),
      m_service(service),
      m_options(options),
      m_log(std::move(log)),
      m_signals(platform::TerminationSignals()) {
    // Without its signal descriptor the loop could not be told to leave.
    bool watching = m_poller.Valid() && m_signals.Valid();
    for (const int fd :
         {m_listener.Descriptor(), m_service.WalkDescriptor(), m_service.ChangeDescriptor(), m_signals.Get()}) {
        watching = watching && (fd < 0 || m_poller.Add(fd, kReadable));
    }
    if (!watching) {
        m_broken = "cannot wait for requests and signals: " + std::generic_category().message(errno);
    }
}

void PipeServer::Run() {
    if (!m_broken.empty()) {
        m_log("leaving: " + m_broken);
        return;
    }
    m_lastActivity = GetTickCount64();
    std::optional<std::uint64_t> serviceDue;
    std::array<platform::ReadyDescriptor, 64> events{};
    for (;;) {
        // A client on the channel that was just answered is likely to ask
        // again at once: watching its slot for a moment spares both sides a
        // wake-up.
        int timeout = Timeout(GetTickCount64(), serviceDue);
        if (timeout != 0 && WatchHotClient()) {
            timeout = 0;
        }
        const int ready = m_poller.Wait(events, timeout);
        if (ready < 0 && errno != EINTR) {
            m_log("leaving: cannot wait for requests: " + std::generic_category().message(errno));
            return;
        }
        // Changes first, so a request that follows an edit sees it: the edit's
        // event was queued before the request and comes in the same round.
        // Only descriptors that have something are read; one that could not be
        // made is never reported, so its side is looked at every round.
        const auto reported = [&](int fd) {
            return fd < 0 || std::any_of(events.begin(), events.begin() + std::max(ready, 0),
                                         [fd](const platform::ReadyDescriptor& event) { return event.fd == fd; });
        };
        if (reported(m_service.ChangeDescriptor())) {
            m_service.ApplyChanges();
        }
        if (reported(m_service.WalkDescriptor())) {
            FinishWalks();
        }
        for (int i = 0; i < ready; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].fd;
            const std::uint32_t what = events[static_cast<std::size_t>(i)].readiness;
            if (fd == m_signals.Get()) {
                // Taken, or it would end the process as the mask comes back.
                m_signals.Take();
                m_log("leaving on a termination signal");
                return;
            }
            if (fd == m_listener.Descriptor()) {
                AcceptClients();
                continue;
            }
            const auto client = m_clients.find(fd);
            if (client == m_clients.end()) {
                continue;
            }
            if ((what & (kHungUp | kFailed | kPeerClosed)) != 0 && (what & kReadable) == 0) {
                Drop(fd);
            } else if ((what & kReadable) != 0) {
                ReadRequest(fd, client->second);
            }
        }
        ServeWatchedClient();
        ExpireDeadlines();
        // The service's next deadline: a signal, or a walk put off.
        serviceDue = m_service.FlushSignal();
        if (const auto walkDue = m_service.OrderDueWalks()) {
            serviceDue = std::min(serviceDue.value_or(*walkDue), *walkDue);
        }
        const std::uint64_t now = GetTickCount64();
        if (m_acceptDue && now >= *m_acceptDue) {
            ResumeAccepting();
        }
        if (now >= m_nextSocketCheck) {
            m_nextSocketCheck = now + m_options.socketCheckMs;
            ServeEveryChannel();
            if (!m_listener.StillOurs()) {
                m_log("leaving: the pipe's socket file was removed or replaced");
                return;
            }
        }
        // Read afresh: the look at every channel above may have served a
        // request after `now` was read.
        if (GetTickCount64() - m_lastActivity >= m_options.idleExitMs) {
            m_log("leaving after a stretch without requests");
            return;
        }
    }
}

int PipeServer::Timeout(std::uint64_t now, std::optional<std::uint64_t> serviceDue) const {
    std::uint64_t next = m_lastActivity + m_options.idleExitMs;
    if (NeedsSocketCheck()) {
        next = std::min(next, m_nextSocketCheck);
    }
    for (const auto& due : {serviceDue, m_acceptDue}) {
        if (due) {
            next = std::min(next, *due);
        }
    }
    if (!m_due.empty()) {
        next = std::min(next, m_due.begin()->first);
    }
    return next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(next - now, 60'000));
}

bool PipeServer::NeedsSocketCheck() const {
    return platform::PipeListener::CanLoseItsName() ||
           std::any_of(m_clients.begin(), m_clients.end(), [](const auto& client) { return OnChannel(client.second); });
}

void PipeServer::AcceptClients() {
    // A connection turned away is closed before the next is taken.
    for (;;) {
        platform::UniqueFd socket = m_listener.Accept();
        if (!socket.Valid()) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                PauseAccepting();
            }
            return;
        }
        if (m_clients.size() >= m_options.maxClients && !MakeRoom()) {
            continue;
        }
        const int fd = socket.Get();
        if (!m_poller.Add(fd, kReadable | kPeerClosed)) {
            m_log("closing a new connection that cannot be watched: " + std::generic_category().message(errno));
            continue;
        }
        m_lastActivity = GetTickCount64();
        Client& client = m_clients[fd];
        client.socket = std::move(socket);
        client.deadline = m_lastActivity + m_options.firstRequestMs;
        client.heard = ++m_heardCount;
        TrackDeadline(fd, client);
    }
}

void PipeServer::PauseAccepting() {
    // Still paused, the socket is out of the set already.
    if (!m_acceptDue && !m_poller.Remove(m_listener.Descriptor())) {
        return;
    }
    m_acceptDue = GetTickCount64() + m_options.acceptRetryMs;
}

void PipeServer::ResumeAccepting() {
    if (m_poller.Add(m_listener.Descriptor(), kReadable)) {
        m_acceptDue.reset();
        return;
    }
    m_log("cannot watch for new connections for now: " + std::generic_category().message(errno));
    PauseAccepting();
}

bool PipeServer::MakeRoom() {
    const auto quietest = std::min_element(m_clients.begin(), m_clients.end(), [](const auto& a, const auto& b) {
        const auto rank = [](const Client& client) { return std::tuple(client.waiting, client.asked, client.heard); };
        return rank(a.second) < rank(b.second);
    });
    if (quietest == m_clients.end() || quietest->second.waiting) {
        return false;
    }
    m_log("closing the connection silent the longest to make room for a new one");
    Drop(quietest->first);
    return true;
}

void PipeServer::ReadRequest(int fd, Client& client) {
    if (OnChannel(client)) {
        // Over the socket of a connection on the channel comes only the doorbell.
        if (!platform::TakeDoorbell(fd)) {
            Drop(fd);
            return;
        }
        ServeChannel(fd, client);
        return;
    }
    // A longer message reports its real size, so it is refused rather than
    // read in part. A request may offer a channel (see
    // platform/message_channel.h). Its file is checked before it is used, and
    // the reply to this request tells the client whether it was taken.
    platform::UniqueFd offered;
    const std::ptrdiff_t size = platform::ReceiveRequest(fd, {m_request.get(), kRequestRoom}, offered);
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (size > 0 && offered.Valid() && !client.channel) {
        client.channel = platform::MessageChannel::Adopt(std::move(offered));
        client.channelTaken = client.channel != nullptr;
    }
    Serve(fd, client, size < 0 ? 0 : static_cast<std::size_t>(size));
}

void PipeServer::ServeChannel(int fd, Client& client) {
    if (client.waiting) {
        return;
    }
    if (const auto length = client.channel->TakeRequest({m_request.get(), kRequestRoom})) {
        Serve(fd, client, *length);
    }
}

void PipeServer::Serve(int fd, Client& client, std::size_t size) {
    std::optional<std::u16string> path;
    if (size > 0) {
        path = protocol::DecodeRequest(std::span(m_request.get(), std::min(size, kRequestRoom)));
    }
    if (!path) {
        if (size > 0) {
            m_log("closing a connection after a malformed request");
        }
        Drop(fd);
        return;
    }
    m_lastActivity = GetTickCount64();
    client.asked = true;
    client.heard = ++m_heardCount;
    client.path = platform::PosixPathFromWindows(*path);
    client.accepted = {};
    client.deadline = m_lastActivity + m_options.walkWaitMs;
    TrackDeadline(fd, client);
    Settle(fd, client, m_service.Resolve(client.path));
}

void PipeServer::Settle(int fd, Client& client, const Resolution& resolution) {
    if (!resolution.answer) {
        // One request at a time: the next is read once this one is answered.
        if (!client.waiting && !m_poller.Change(fd, kPeerClosed)) {
            Drop(fd);
            return;
        }
        client.waiting = true;
        client.waitFolder = resolution.waitFolder;
        client.generation = resolution.generation;
        TrackDeadline(fd, client);
        return;
    }
    const ItemStatus& status = *resolution.answer;
    const auto reply = protocol::EncodeReply({status.textStatus, status.propStatus, status.revision});
    if (!Answer(fd, client, reply)) {
        Drop(fd);
        return;
    }
    if (client.waiting) {
        client.waiting = false;
        TrackDeadline(fd, client);
        if (!m_poller.Change(fd, kReadable | kPeerClosed)) {
            Drop(fd);
        }
    }
}

bool PipeServer::Answer(int fd, Client& client, std::span<const std::uint8_t> reply) {
    if (OnChannel(client)) {
        const bool ring = client.channel->PostReply(reply);
        m_hot = fd;
        return !ring || platform::RingDoorbell(fd);
    }
    // The channel's own file, passed back, says that it was taken.
    const int file = client.channelTaken ? client.channel->File() : -1;
    client.channelTaken = false;
    return platform::SendReply(fd, reply, file);
}

bool PipeServer::WatchHotClient() {
    const auto hot = m_clients.find(std::exchange(m_hot, -1));
    if (hot == m_clients.end() || !OnChannel(hot->second) || hot->second.waiting) {
        return false;
    }
    m_watched = hot->first;
    platform::MessageChannel& channel = *hot->second.channel;
    channel.SetServerWatching(true);
    const bool came = platform::MessageChannel::SpinUntil([&] { return channel.RequestWaiting(); },
                                                          platform::MessageChannel::kSpinLimit);
    // Looked at again after saying so, so that a request posted meanwhile is not missed.
    channel.SetServerWatching(false);
    return came || channel.RequestWaiting();
}

void PipeServer::ServeWatchedClient() {
    const auto watched = m_clients.find(std::exchange(m_watched, -1));
    if (watched != m_clients.end() && OnChannel(watched->second)) {
        ServeChannel(watched->first, watched->second);
    }
}

void PipeServer::ServeEveryChannel() {
    std::vector<int> asking;
    for (const auto& [fd, client] : m_clients) {
        if (OnChannel(client) && !client.waiting && client.channel->RequestWaiting()) {
            asking.push_back(fd);
        }
    }
    for (const int fd : asking) {
        if (const auto client = m_clients.find(fd); client != m_clients.end()) {
            ServeChannel(fd, client->second);
        }
    }
}

void PipeServer::TrackDeadline(int fd, Client& client) {
    const std::optional<std::uint64_t> due = client.waiting || !client.asked ? std::optional(client.deadline)
                                                                             : std::nullopt;
    if (due == client.due) {
        return;
    }
    if (client.due) {
        m_due.erase({*client.due, fd});
    }
    if (due) {
        m_due.emplace(*due, fd);
    }
    client.due = due;
}

void PipeServer::Drop(int fd) {
    // Closing the descriptor takes it out of the set too, unless a process
    // being started holds a copy for a moment; nothing else is left to do
    // should this fail.
    m_poller.Remove(fd);
    if (const auto client = m_clients.find(fd); client != m_clients.end()) {
        if (client->second.due) {
            m_due.erase({*client->second.due, fd});
        }
        m_clients.erase(client);
    }
    // Its descriptor may take a waiting connection.
    if (m_acceptDue) {
        m_acceptDue = 0;
    }
}

void PipeServer::FinishWalks() {
    for (const FinishedWalk& walk : m_service.CollectWalks()) {
        std::vector<int> waiting;
        for (const auto& [fd, client] : m_clients) {
            if (client.waiting && client.waitFolder == walk.folder) {
                waiting.push_back(fd);
            }
        }
        for (const int fd : waiting) {
            Client& client = m_clients.at(fd);
            if (WalkAnswersWaiting(walk, client.waitFolder, client.generation)) {
                client.accepted.folders.push_back(walk.folder);
            }
            // A read answers the request it was made for; the others go on
            // waiting for the walk, with the change count they began with.
            const Resolution resolution = m_service.Resolve(client.path, client.accepted);
            if (resolution.answer || !walk.read) {
                Settle(fd, client, resolution);
            }
        }
    }
}

void PipeServer::ExpireDeadlines() {
    const std::uint64_t now = GetTickCount64();
    std::vector<int> expired;
    std::vector<int> silent;
    for (auto due = m_due.begin(); due != m_due.end() && due->first <= now; ++due) {
        (m_clients.at(due->second).waiting ? expired : silent).push_back(due->second);
    }
    for (const int fd : expired) {
        Client& client = m_clients.at(fd);
        Settle(fd, client, m_service.Resolve(client.path, Acceptance{true, {}}));
    }
    for (const int fd : silent) {
        m_log("closing a connection that asked nothing in time");
        Drop(fd);
    }
}

}  // namespace tarnwick::statuscache
