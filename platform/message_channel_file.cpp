// The channel's memory file on Linux: a sealed memfd, passed along the
// connection's socket, which also carries the doorbell.
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

#include "message_channel_layout.h"
#include "platform/message_channel.h"
#include "syscalls.h"

namespace platform {
namespace {

using channel_layout::kFileSize;

// What the file must be sealed with: a file that could shrink would take the
// mapping's pages away under the reader.
constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;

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

bool RingDoorbell(int socket) {
    constexpr char kDoorbell = 'd';
    return sys::Send(socket, &kDoorbell, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1 || errno == EAGAIN;
}

}  // namespace platform
