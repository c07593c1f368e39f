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

inline constexpr std::size_t kRequestSize = 524;
inline constexpr std::size_t kReplySize = 16;

// The POSIX path a request asks about, or nothing when the message is not a
// well-formed request: wrong size, no terminator within the 260 units, an
// empty path, or text that is not valid UTF-16.
std::optional<std::string> DecodeRequest(std::span<const std::uint8_t> message);

std::array<std::uint8_t, kReplySize> EncodeReply(const ItemStatus& status);

}  // namespace tarnwick::statuscache
