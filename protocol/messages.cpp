/*
 * Turns requests and replies of the status pipe into bytes and back, one byte at a time, so
 * neither alignment nor the machine's byte order matters. Requests are checked for size,
 * terminator and surrogate pairing when decoded, whereas a reply is taken as it comes.
 */
#include "protocol/messages.h"

#include <algorithm>

#include "platform/utf.h"

namespace tarnwick::protocol {
namespace {

constexpr std::size_t kFlagsOffset = 0;
constexpr std::size_t kPathOffset = 4;
// (524 - 4) / 2 = 260 units, the terminator included.
constexpr std::size_t kFixedPathUnits = (kRequestSize - kPathOffset) / 2;
constexpr std::size_t kTextStatusOffset = 4;
constexpr std::size_t kPropStatusOffset = 5;
constexpr std::size_t kRevisionOffset = 8;

// Lowest byte first: 12 is stored as 0C 00 00 00. The caller makes sure that four bytes follow the
// offset.
void PutUint32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t byte = 0; byte < 4; ++byte) {
        bytes[offset + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
    }
}

std::uint32_t GetUint32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t byte = 0; byte < 4; ++byte) {
        value |= static_cast<std::uint32_t>(bytes[offset + byte]) << (8 * byte);
    }
    return value;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A high surrogate must be followed at once by a low one, and the pair is skipped together; a low
// surrogate met on its own is an error.
bool ValidUtf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i])) {
            if (i + 1 == text.size() || !IsLowSurrogate(text[i + 1])) {
                return false;
            }
            ++i;
        } else if (IsLowSurrogate(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

RequestMessage::RequestMessage(std::u16string_view windowsPath) : m_fixed{} {
    if (windowsPath.size() > kMaxPathUnits) {
        // Leaves m_bytes empty, which is how a caller learns that the path has no request.
        return;
    }
    std::span<std::uint8_t> message = m_fixed;
    // A path of 259 units and its terminator just fill the fixed field; one of 260 needs 4 + 2 *
    // 261 = 526 bytes and goes to the heap.
    if (windowsPath.size() + 1 > kFixedPathUnits) {
        m_long.assign(kPathOffset + 2 * (windowsPath.size() + 1), 0);
        message = m_long;
    }
    PutUint32(message, kFlagsOffset, kRequestFlags);
    std::size_t offset = kPathOffset;
    for (const char16_t unit : windowsPath) {
        message[offset++] = static_cast<std::uint8_t>(unit & 0xFF);
        message[offset++] = static_cast<std::uint8_t>(unit >> 8);
    }
    // The terminator and the fill are the zeros the storage started with. The span points into
    // this object's own members, so a copied object would refer to the wrong one.
    m_bytes = message;
}

std::vector<std::uint8_t> EncodeRequest(std::u16string_view windowsPath) {
    const RequestMessage request(windowsPath);
    return {request.Bytes().begin(), request.Bytes().end()};
}

std::optional<std::u16string> DecodeRequest(std::span<const std::uint8_t> message) {
    const bool fixed = message.size() == kRequestSize;
    // Checked before anything is read: whatever passes has at least 524 bytes, so skipping the
    // flags below cannot underflow.
    if (!fixed && (message.size() <= kRequestSize || message.size() > kMaxRequestSize || message.size() % 2 != 0)) {
        return std::nullopt;
    }
    std::u16string field = platform::Utf16FromLittleEndian(
        {reinterpret_cast<const char*>(message.data()) + kPathOffset, message.size() - kPathOffset});
    const std::size_t end = field.find(u'\0');
    // One form per path: a longer request holds a path that the fixed one
    // cannot, and nothing after its terminator.
    if (end == 0 || end == std::u16string::npos || (!fixed && (end < kFixedPathUnits || end + 1 != field.size()))) {
        return std::nullopt;
    }
    field.resize(end);
    if (!ValidUtf16(field)) {
        return std::nullopt;
    }
    return field;
}

ReplyBytes EncodeReply(const CacheStatusResponse& status) {
    ReplyBytes reply{};
    reply[kTextStatusOffset] = status.textStatus;
    reply[kPropStatusOffset] = status.propStatus;
    // The cast keeps the bit pattern, so -1 travels as FF FF FF FF and DecodeReply turns it back
    // into -1.
    PutUint32(reply, kRevisionOffset, static_cast<std::uint32_t>(status.revision));
    return reply;
}

CacheStatusResponse DecodeReply(const ReplyBytes& reply) {
    return {reply[kTextStatusOffset], reply[kPropStatusOffset],
            static_cast<std::int32_t>(GetUint32(reply, kRevisionOffset))};
}

}  // namespace tarnwick::protocol
