#include "platform/message_channel.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "syscalls.h"

namespace platform {
namespace {

// Places in the file. The words that one side writes and the other polls
// each have a cache line of their own.
constexpr std::size_t kRequestSequence = 0;
constexpr std::size_t kRequestLength = 4;
constexpr std::size_t kReplySequence = 64;
constexpr std::size_t kReplyLength = 68;
constexpr std::size_t kServerWatching = 128;
constexpr std::size_t kClientSleeping = 192;
constexpr std::size_t kRequestSlot = 256;
constexpr std::size_t kReplySlot = kRequestSlot + MessageChannel::kSlotCapacity;
constexpr std::size_t kFileSize = kReplySlot + MessageChannel::kSlotCapacity;

// What the file must be sealed with: a file that could shrink would take the
// mapping's pages away under the reader.
constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;

static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free, "the words are shared between processes");

std::uint8_t* Map(int fd) {
    void* mapping = sys::Mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return mapping == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapping);
}

}  // namespace

std::unique_ptr<MessageChannel> MessageChannel::Create() {
    UniqueFd file(sys::MemfdCreate("tarnwick-pipe", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.Valid() || sys::Ftruncate(file.Get(), kFileSize) != 0 ||
        sys::Fcntl(file.Get(), F_ADD_SEALS, kRequiredSeals | F_SEAL_SEAL) != 0) {
        return nullptr;
    }
    std::uint8_t* mapping = Map(file.Get());
    if (mapping == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<MessageChannel>(new MessageChannel(std::move(file), mapping));
}

std::unique_ptr<MessageChannel> MessageChannel::Adopt(UniqueFd file) {
    struct stat info {};
    const int seals = sys::Fcntl(file.Get(), F_GET_SEALS);
    if (seals < 0 || (seals & kRequiredSeals) != kRequiredSeals || sys::Fstat(file.Get(), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kFileSize)) {
        return nullptr;
    }
    std::uint8_t* mapping = Map(file.Get());
    if (mapping == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<MessageChannel>(new MessageChannel(std::move(file), mapping));
}

void MessageChannel::Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

MessageChannel::MessageChannel(UniqueFd file, std::uint8_t* mapping) : m_file(std::move(file)), m_mapping(mapping) {}

MessageChannel::~MessageChannel() {
    // Fails only for a range that is not a mapping, which this is.
    (void)sys::Munmap(m_mapping, kFileSize);
}

bool MessageChannel::IsFile(int fd) const {
    struct stat mine {};
    struct stat theirs {};
    return sys::Fstat(m_file.Get(), &mine) == 0 && sys::Fstat(fd, &theirs) == 0 && mine.st_dev == theirs.st_dev &&
           mine.st_ino == theirs.st_ino;
}

std::atomic_ref<std::uint32_t> MessageChannel::Word(std::size_t offset) const {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m_mapping + offset));
}

void MessageChannel::Post(std::size_t slot, std::size_t length, std::span<const std::uint8_t> message) {
    std::memcpy(m_mapping + slot, message.data(), std::min(message.size(), kSlotCapacity));
    Word(length).store(static_cast<std::uint32_t>(std::min(message.size(), kSlotCapacity)));
}

std::size_t MessageChannel::CopyOut(std::size_t slot, std::size_t length, std::span<std::uint8_t> into) const {
    // Read once: the other side may change it at any moment.
    const std::size_t claimed = Word(length).load();
    std::memcpy(into.data(), m_mapping + slot, std::min({claimed, into.size(), kSlotCapacity}));
    return claimed;
}

bool MessageChannel::PostRequest(std::span<const std::uint8_t> message) {
    Post(kRequestSlot, kRequestLength, message);
    Word(kRequestSequence).store(++m_sequence);
    return Word(kServerWatching).load() != 0;
}

std::optional<std::size_t> MessageChannel::TakeReply(std::span<std::uint8_t> into) {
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
    m_sequence = sequence;
    return CopyOut(kRequestSlot, kRequestLength, into);
}

bool MessageChannel::PostReply(std::span<const std::uint8_t> message) {
    Post(kReplySlot, kReplyLength, message);
    Word(kReplySequence).store(m_sequence);
    return Word(kClientSleeping).exchange(0) != 0;
}

void MessageChannel::SetServerWatching(bool watching) { Word(kServerWatching).store(watching ? 1 : 0); }

bool RingDoorbell(int socket) {
    constexpr char kDoorbell = 'd';
    return sys::Send(socket, &kDoorbell, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1 || errno == EAGAIN;
}

}  // namespace platform
