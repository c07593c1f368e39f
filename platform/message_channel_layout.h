// Where the two sides of a message channel find each other's words and
// messages in the channel's memory file, on every system.
#pragma once

#include <cstddef>

#include "platform/message_channel.h"

namespace platform::channel_layout {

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

}  // namespace platform::channel_layout
