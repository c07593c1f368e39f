// What the status cache knows about one item: the two status columns and the
// working revision, as the plugin reads them from a reply.
#pragma once

#include <cstdint>

namespace tarnwick::statuscache {

// The status codes of the Subversion library's svn_wc_status_kind, as one byte
// of the reply; the walker converts, and nothing else needs the library's headers.
enum StatusCode : std::uint8_t {
    kStatusNone = 1,
    kStatusUnversioned = 2,
    kStatusNormal = 3,
    kStatusIgnored = 11,
};

struct ItemStatus {
    std::uint8_t textStatus = kStatusNone;
    std::uint8_t propStatus = kStatusNone;
    std::int32_t revision = 0;

    friend bool operator==(const ItemStatus&, const ItemStatus&) = default;
};

// The answer for anything outside a working copy, or not known at all.
inline constexpr ItemStatus kNoStatus{};

}  // namespace tarnwick::statuscache
