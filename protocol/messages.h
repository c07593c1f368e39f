// The two messages of the status pipe, one each way per transaction. Both are
// little-endian whatever the machine's byte order.
//
// Request: flags (unsigned 32 bits, always 12), then a path field of UTF-16
// units holding the item's Windows form and a terminator, zero-filled to 260
// units: 524 bytes in all. A path that does not fit goes whole in a longer
// request of the same layout, whose field is the path and its terminator, up
// to the longest Windows path; cut, it would ask about another item.
//
// Reply: 16 bytes, the text status in byte 4, the property status in byte 5
// and the signed 32-bit revision in bytes 8 to 11; the other bytes are zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::protocol {

inline constexpr std::uint32_t kRequestFlags = 12;
inline constexpr std::size_t kRequestSize = 524;
inline constexpr std::size_t kMaxPathUnits = 32767;
inline constexpr std::size_t kMaxRequestSize = 4 + 2 * (kMaxPathUnits + 1);
inline constexpr std::size_t kReplySize = 16;

// What a reply tells about one item: two Subversion status codes and the
// working revision.
struct CacheStatusResponse {
    std::uint8_t textStatus = 0;
    std::uint8_t propStatus = 0;
    std::int32_t revision = 0;

    friend bool operator==(const CacheStatusResponse&, const CacheStatusResponse&) = default;
};

using ReplyBytes = std::array<std::uint8_t, kReplySize>;

// The request for `windowsPath`, made without touching the heap unless the
// path needs the longer form: it is made for every value a host asks for.
class RequestMessage {
public:
    explicit RequestMessage(std::u16string_view windowsPath);
    RequestMessage(const RequestMessage&) = delete;
    RequestMessage& operator=(const RequestMessage&) = delete;

    // Empty for a path longer than any Windows path.
    std::span<const std::uint8_t> Bytes() const { return m_bytes; }

private:
    std::array<std::uint8_t, kRequestSize> m_fixed;
    std::vector<std::uint8_t> m_long;
    std::span<const std::uint8_t> m_bytes;
};

// The same request as a vector of its own, for callers that keep or alter
// the bytes (the tests build whole and malformed requests with it).
std::vector<std::uint8_t> EncodeRequest(std::u16string_view windowsPath);

// The Windows-form path a request asks about, or nothing when the message is
// not a well-formed request: a size that is neither form's, no terminator
// within the 260 units of a fixed request, a longer request whose path would
// have fitted a fixed one or whose terminator is not its last unit alone, an
// empty path, or text that is not valid UTF-16.
std::optional<std::u16string> DecodeRequest(std::span<const std::uint8_t> message);

ReplyBytes EncodeReply(const CacheStatusResponse& status);

// A reply shorter than 16 bytes is read from bytes that are zero beyond what arrived.
CacheStatusResponse DecodeReply(const ReplyBytes& reply);

}  // namespace tarnwick::protocol
