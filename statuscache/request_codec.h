// The two fixed-size messages of the status pipe, checked and converted at
// the edge so nothing behind it ever sees a half-formed request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "statuscache/item_status.h"

namespace tarnwick::statuscache {

// A request is 524 bytes: flags, then a path field of 260 UTF-16 units that
// holds the path and a terminator. A path too long for that field comes
// whole in a longer request of the same layout, whose field is the path and
// its terminator, up to the longest Windows path (32767 units).
inline constexpr std::size_t kRequestSize = 524;
inline constexpr std::size_t kMaxRequestSize = 4 + 2 * (32767 + 1);
inline constexpr std::size_t kReplySize = 16;

// The POSIX path a request asks about, or nothing when the message is not a
// well-formed request: a size that is neither, no terminator within the
// 260 units of a fixed request, a longer request whose path would have fitted
// a fixed one or whose terminator is not its last unit alone, an empty path,
// or text that is not valid UTF-16.
std::optional<std::string> DecodeRequest(std::span<const std::uint8_t> message);

std::array<std::uint8_t, kReplySize> EncodeReply(const ItemStatus& status);

}  // namespace tarnwick::statuscache
