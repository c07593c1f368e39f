// A faster road for the messages of one pipe connection between two processes
// of one user: a memory file with one slot for the request and one for the
// reply, each published by a sequence number. The connection's socket stays
// for connecting, the peer's credentials, noticing that the peer is gone and
// waking a side that sleeps: a side that is about to sleep says so in the
// file, and the other sends it a one-byte doorbell only then. While one side
// waits briefly for the other (spinning), a message costs no system call.
//
// The client makes the file, seals it against shrinking and growing, and
// offers it with its first request; the server takes it after checking the
// seals and the size, and says so by passing the file back with its reply.
// Either side treats the other's bytes as outside input: a message is copied
// out of its slot before it is read, and every length is bounded by the slot.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/unique_fd.h"

namespace platform {

class MessageChannel {
public:
    // The longest message either way.
    static constexpr std::size_t kSlotCapacity = std::size_t{1} << 17;

    // A new channel in a new sealed memory file; null (errno set) on failure.
    static std::unique_ptr<MessageChannel> Create();
    // The channel in `file`, received from the other end; null when the file
    // is not a memory file sealed against shrinking and growing, of the
    // channel's size, that can be mapped for writing.
    static std::unique_ptr<MessageChannel> Adopt(UniqueFd file);

    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    int File() const { return m_file.Get(); }
    // Whether `fd` is this channel's file (the server's acceptance).
    bool IsFile(int fd) const;

    // The client's side. Publishes `message` (at most kSlotCapacity bytes) as
    // the next request; true when the server is watching the slot, so no
    // doorbell is needed.
    bool PostRequest(std::span<const std::uint8_t> message);
    // When the reply to the last request is there, copies as much of it as
    // fits into `into` and gives its whole length; nothing while it is not.
    std::optional<std::size_t> TakeReply(std::span<std::uint8_t> into);
    // Says that the client is about to sleep until a doorbell (true) or that
    // it is awake again (false).
    void SetClientSleeping(bool sleeping);

    // The server's side. Whether a request came that was not taken yet.
    bool RequestWaiting() const;
    // Copies a new request into `into` and gives its length, which exceeds
    // kSlotCapacity for a slot that claims more than it holds; nothing when
    // no new request came.
    std::optional<std::size_t> TakeRequest(std::span<std::uint8_t> into);
    // Publishes `message` (at most kSlotCapacity bytes) as the reply to the
    // request taken last; true when the client sleeps and needs a doorbell.
    bool PostReply(std::span<const std::uint8_t> message);
    // Says that the server watches the request slot (true) or no longer does.
    void SetServerWatching(bool watching);

    // How long a side spins for the other before it sleeps: a little longer
    // than the other side takes to answer while it runs. Always the full
    // spin, on a busy machine too: there a side that stopped spinning once
    // it had waited long (for a peer that had no processor then) slept for
    // nearly every message afterwards, and a sleep and its wake-up cost a
    // busy machine more than the spins they save.
    static constexpr std::chrono::nanoseconds kSpinLimit = std::chrono::microseconds(30);

    // Polls `ready` until it holds or `limit` has passed; whether it held.
    // Meant for waits of some tens of microseconds, shorter than a sleep and
    // a wake-up would take.
    template <class Ready>
    static bool SpinUntil(Ready ready, std::chrono::nanoseconds limit) {
        if (limit <= std::chrono::nanoseconds::zero()) {
            return ready();
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The clock is read between rounds of polls, as reading it costs
            // more than a poll.
            for (int poll = 0; poll < kPollsPerClockRead; ++poll) {
                if (ready()) {
                    return true;
                }
                Relax();
            }
            if (std::chrono::steady_clock::now() >= end) {
                return ready();
            }
        }
    }

private:
    static constexpr int kPollsPerClockRead = 16;
    // Tells the processor that this is a spin, which spares the other thread of its core.
    static void Relax();
    MessageChannel(UniqueFd file, std::uint8_t* mapping);
    std::atomic_ref<std::uint32_t> Word(std::size_t offset) const;
    void Post(std::size_t slot, std::size_t length, std::span<const std::uint8_t> message);
    // Copies the message of `slot`, bounded by `into` and the slot; its claimed length.
    std::size_t CopyOut(std::size_t slot, std::size_t length, std::span<std::uint8_t> into) const;

    UniqueFd m_file;
    std::uint8_t* m_mapping;
    // This side's own count of requests, never read from the file.
    std::uint32_t m_sequence = 0;
};

// Wakes the peer that sleeps on the channel of the connection `socket`: any
// one-byte message over the socket does; false when the connection failed.
// Never waits: a doorbell that does not fit finds the peer with others still
// to read.
bool RingDoorbell(int socket);

}  // namespace platform
