/*
 * Converts request bytes to a POSIX path and a status to reply bytes, keeping nothing between
 * calls. DecodeRequest checks the size, then where the terminator stands, then the surrogate
 * pairs, and converts only a path that passed all three.
 */
#include "statuscache/request_codec.h"

#include <string_view>

#include "platform/posix.h"
#include "platform/utf.h"

namespace tarnwick::statuscache {
namespace {

constexpr std::size_t kPathOffset = 4;
constexpr std::size_t kPathUnits = 260;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool ValidUtf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i])) {
            if (i + 1 == text.size() || !IsLowSurrogate(text[i + 1])) {
                return false;
            }
            // Steps over the low half of the pair, which would be refused as a lone surrogate in
            // the next round.
            ++i;
        } else if (IsLowSurrogate(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> DecodeRequest(std::span<const std::uint8_t> message) {
    const bool fixed = message.size() == kRequestSize;
    if (!fixed && (message.size() <= kRequestSize || message.size() > kMaxRequestSize || message.size() % 2 != 0)) {
        return std::nullopt;
    }
    const std::u16string field = platform::Utf16FromLittleEndian(
        {reinterpret_cast<const char*>(message.data()) + kPathOffset, message.size() - kPathOffset});
    // The first terminator ends the path; in a fixed request whatever follows it is ignored. The
    // shortest longer request has 526 bytes, so 261 units: its terminator must be at index 260,
    // after a path of 260 units.
    const std::size_t end = field.find(u'\0');
    // One form per path: a longer request holds a path that the fixed one
    // cannot, and nothing after its terminator.
    if (end == 0 || end == std::u16string::npos || (!fixed && (end < kPathUnits || end + 1 != field.size()))) {
        return std::nullopt;
    }
    const std::u16string_view path(field.data(), end);
    if (!ValidUtf16(path)) {
        return std::nullopt;
    }
    return platform::PosixPathFromWindows(path);
}

std::array<std::uint8_t, kReplySize> EncodeReply(const ItemStatus& status) {
    // Starts as zeros, so the bytes not set below go out as zero.
    std::array<std::uint8_t, kReplySize> reply{};
    reply[4] = status.textStatus;
    reply[5] = status.propStatus;
    const auto revision = static_cast<std::uint32_t>(status.revision);
    for (std::size_t byte = 0; byte < 4; ++byte) {
        // Lowest byte first, whatever the byte order of the machine: revision 258 (0x0102) puts 2,
        // 1, 0, 0 in bytes 8 to 11.
        reply[8 + byte] = static_cast<std::uint8_t>(revision >> (8 * byte));
    }
    return reply;
}

}  // namespace tarnwick::statuscache
