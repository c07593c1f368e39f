// The message channel between the plugin and the status cache program, with
// either side's peer hostile: both ends of one channel live in this process,
// and the steps of the input (see Steps) use them as the two programs do or
// write any bytes anywhere into the file they share. By the op modulo 8:
// 0 writes the payload's bytes after its first four (an offset) into the
// file; 1 posts the payload as a request; 2 takes a request into room of the
// size the payload's first word gives; 3 posts the payload as a reply; 4
// takes a reply likewise; 5 offers a file of the size the payload's first
// word gives with the seals of its fifth byte; 6 and 7 set the server's
// watching and the client's sleeping flag from the payload's first bit.
// Every copy stays within its room and the slot; what a side reads is what
// the other side posted while no bytes were written behind their backs; a
// file is adopted only when sealed against shrinking and growing, writable
// and of a channel's size.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/message_channel.h"
#include "tests/fuzz/fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

using platform::MessageChannel;

constexpr std::size_t kMaxRoom = 2 * MessageChannel::kSlotCapacity;

off_t FileSize(int fd) {
    struct stat info {};
    FUZZ_CHECK(fstat(fd, &info) == 0);
    return info.st_size;
}

// What the file holds, as the two sides' own use of it makes it: each
// message with the sequence number it was published under, and the count
// each side keeps.
struct Model {
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
    std::uint32_t requestSequence = 0;
    std::uint32_t replySequence = 0;
    std::uint32_t clientCount = 0;
    std::uint32_t serverCount = 0;
};

class Channel {
public:
    Channel() : m_client(MessageChannel::Create()) {
        FUZZ_CHECK(m_client != nullptr);
        m_server = MessageChannel::Adopt(platform::UniqueFd(dup(m_client->File())));
        FUZZ_CHECK(m_server != nullptr);
    }

    void Apply(const Step& step) {
        switch (step.op % 8) {
        case 0: Tamper(LeadingWord(step.payload), AfterLeadingWord(step.payload)); break;
        case 1: PostRequest(step.payload); break;
        case 2: TakeRequest(LeadingWord(step.payload)); break;
        case 3: PostReply(step.payload); break;
        case 4: TakeReply(LeadingWord(step.payload)); break;
        case 5: Offer(LeadingWord(step.payload), step.payload.size() > 4 ? step.payload[4] : 0); break;
        case 6:
            m_serverWatching = !step.payload.empty() && (step.payload[0] & 1) != 0;
            m_server->SetServerWatching(m_serverWatching);
            break;
        case 7:
            m_clientSleeping = !step.payload.empty() && (step.payload[0] & 1) != 0;
            m_client->SetClientSleeping(m_clientSleeping);
            break;
        }
    }

private:
    void Tamper(std::uint32_t offset, Bytes bytes) {
        const auto size = static_cast<std::size_t>(FileSize(m_client->File()));
        const std::size_t at = offset % size;
        const std::size_t length = std::min(bytes.size(), size - at);
        FUZZ_CHECK(pwrite(m_client->File(), bytes.data(), length, static_cast<off_t>(at)) ==
                   static_cast<ssize_t>(length));
        m_tampered = true;
    }

    void PostRequest(Bytes message) {
        const bool watched = m_client->PostRequest(message);
        m_model.request.assign(message.begin(), message.end());
        m_model.requestSequence = ++m_model.clientCount;
        FUZZ_CHECK(m_tampered || watched == m_serverWatching);
    }

    void PostReply(Bytes message) {
        const bool sleeping = m_server->PostReply(message);
        m_model.reply.assign(message.begin(), message.end());
        m_model.replySequence = m_model.serverCount;
        FUZZ_CHECK(m_tampered || sleeping == m_clientSleeping);
        m_clientSleeping = false;
    }

    void TakeRequest(std::uint32_t roomWord) {
        const bool waiting = m_server->RequestWaiting();
        const bool expected = m_model.requestSequence != m_model.serverCount;
        m_model.serverCount = m_model.requestSequence;
        FUZZ_CHECK(m_tampered || waiting == expected);
        Take(roomWord, *m_server, &MessageChannel::TakeRequest, expected, m_model.request);
    }

    void TakeReply(std::uint32_t roomWord) {
        Take(roomWord, *m_client, &MessageChannel::TakeReply, m_model.replySequence == m_model.clientCount,
             m_model.reply);
    }

    using TakeFunction = std::optional<std::size_t> (MessageChannel::*)(std::span<std::uint8_t>);

    void Take(std::uint32_t roomWord, MessageChannel& side, TakeFunction take, bool expected,
              const std::vector<std::uint8_t>& posted) {
        // Exactly as large as asked, so that a copy beyond it is caught.
        const std::size_t roomSize = roomWord % kMaxRoom;
        const auto room = std::make_unique<std::uint8_t[]>(roomSize);
        const std::span<std::uint8_t> into(room.get(), roomSize);
        const auto length = (side.*take)(into);
        if (m_tampered) {
            return;
        }
        FUZZ_CHECK(length.has_value() == expected);
        if (length) {
            FUZZ_CHECK(*length == posted.size());
            const std::size_t copied = std::min(*length, into.size());
            FUZZ_CHECK(std::equal(into.begin(), into.begin() + copied, posted.begin()));
        }
    }

    // A file that a hostile client offers as its channel.
    void Offer(std::uint32_t sizeWord, std::uint8_t sealBits) {
        const off_t channelSize = FileSize(m_client->File());
        // Mostly the channel's own size, give or take a little, as a file
        // of any other size is refused at once.
        const off_t size = (sizeWord & 1) != 0 ? channelSize + static_cast<std::int8_t>(sizeWord >> 8)
                                               : static_cast<off_t>(sizeWord >> 1) % (2 * channelSize);
        const int seals = (sealBits & 1 ? F_SEAL_SHRINK : 0) | (sealBits & 2 ? F_SEAL_GROW : 0) |
                          (sealBits & 4 ? F_SEAL_WRITE : 0) | (sealBits & 8 ? F_SEAL_FUTURE_WRITE : 0);
        platform::UniqueFd file(memfd_create("tarnwick-fuzz-offer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        FUZZ_CHECK(file.Valid() && ftruncate(file.Get(), size) == 0);
        FUZZ_CHECK(seals == 0 || fcntl(file.Get(), F_ADD_SEALS, seals) == 0);
        const bool usable = size == channelSize &&
                            (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) == (F_SEAL_SHRINK | F_SEAL_GROW) &&
                            (seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) == 0;
        FUZZ_CHECK((MessageChannel::Adopt(std::move(file)) != nullptr) == usable);
    }

    std::unique_ptr<MessageChannel> m_client;
    std::unique_ptr<MessageChannel> m_server;
    Model m_model;
    bool m_serverWatching = false;
    bool m_clientSleeping = false;
    // Bytes were written behind the sides' backs: from then on only the
    // bounds of every copy are checked.
    bool m_tampered = false;
};

}  // namespace
}  // namespace tarnwick::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnwick::fuzz::Channel channel;
    for (tarnwick::fuzz::Steps steps({data, size}); const auto step = steps.Next();) {
        channel.Apply(*step);
    }
    return 0;
}
