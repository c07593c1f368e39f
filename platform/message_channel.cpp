// The channel's slots and words, the same on every system; only its memory
// file and the doorbell are the system's (message_channel_file.cpp).
#include "platform/message_channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "message_channel_layout.h"

namespace platform {

using namespace channel_layout;

// An atomic_ref with a lock would keep it in one process, unseen by the other.
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free, "the words are shared between processes");

// Tells the processor that the caller is spinning; on other architectures it does nothing.
void MessageChannel::Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

MessageChannel::MessageChannel(UniqueFd file, std::uint8_t* mapping) : m_file(std::move(file)), m_mapping(mapping) {}

// The offset has to be a multiple of 4, as atomic_ref needs an aligned word.
std::atomic_ref<std::uint32_t> MessageChannel::Word(std::size_t offset) const {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m_mapping + offset));
}

// Cuts a message longer than the slot without notice. The callers store the sequence afterwards,
// which publishes both message and length.
void MessageChannel::Post(std::size_t slot, std::size_t length, std::span<const std::uint8_t> message) {
    std::memcpy(m_mapping + slot, message.data(), std::min(message.size(), kSlotCapacity));
    Word(length).store(static_cast<std::uint32_t>(std::min(message.size(), kSlotCapacity)));
}

// Returns the claimed length even when less was copied: a claim of 500 into 100 bytes copies 100
// and returns 500, so the caller has to compare before using it.
std::size_t MessageChannel::CopyOut(std::size_t slot, std::size_t length, std::span<std::uint8_t> into) const {
    // Read once: the other side may change it at any moment.
    const std::size_t claimed = Word(length).load();
    std::memcpy(into.data(), m_mapping + slot, std::min({claimed, into.size(), kSlotCapacity}));
    return claimed;
}

bool MessageChannel::PostRequest(std::span<const std::uint8_t> message) {
    Post(kRequestSlot, kRequestLength, message);
    // Stored before the watching word is read, both sequentially consistent: a server that clears
    // that word and then checks RequestWaiting cannot miss the request unnoticed.
    Word(kRequestSequence).store(++m_sequence);
    return Word(kServerWatching).load() != 0;
}

std::optional<std::size_t> MessageChannel::TakeReply(std::span<std::uint8_t> into) {
    // The client's m_sequence is its latest request: after request 8, a reply still marked 7 does
    // not count.
    if (Word(kReplySequence).load() != m_sequence) {
        return std::nullopt;
    }
    return CopyOut(kReplySlot, kReplyLength, into);
}

void MessageChannel::SetClientSleeping(bool sleeping) { Word(kClientSleeping).store(sleeping ? 1 : 0); }

bool MessageChannel::RequestWaiting() const { return Word(kRequestSequence).load() != m_sequence; }

std::optional<std::size_t> MessageChannel::TakeRequest(std::span<std::uint8_t> into) {
    const std::uint32_t sequence = Word(kRequestSequence).load();
    if (sequence == m_sequence) {
        return std::nullopt;
    }
    // The server's m_sequence is the request last taken, which PostReply sends back as the reply's
    // number.
    m_sequence = sequence;
    return CopyOut(kRequestSlot, kRequestLength, into);
}

bool MessageChannel::PostReply(std::span<const std::uint8_t> message) {
    Post(kReplySlot, kReplyLength, message);
    Word(kReplySequence).store(m_sequence);
    // Reads and clears in one step, so one sleep is reported to one reply only.
    return Word(kClientSleeping).exchange(0) != 0;
}

void MessageChannel::SetServerWatching(bool watching) { Word(kServerWatching).store(watching ? 1 : 0); }

}  // namespace platform
