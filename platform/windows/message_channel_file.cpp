// The channel's memory file on Windows: there is none. Windows passes no
// handles along a pipe's messages, so no client there can offer a channel
// (the Windows plugin asks over the pipe itself) and a server never adopts
// one; the doorbell, which only a channel's client needs, is a one-byte
// message on the pipe.
#include "platform/message_channel.h"
#include "platform/pipe_listener.h"
#include "platform/windows.h"

namespace platform {

std::unique_ptr<MessageChannel> MessageChannel::Adopt(UniqueFd) { return nullptr; }

// None is ever made here, so there is no view to unmap.
MessageChannel::~MessageChannel() = default;

bool RingDoorbell(int connection) {
    constexpr std::uint8_t kDoorbell[] = {'d'};
    return SendReply(connection, kDoorbell, -1);
}

}  // namespace platform
