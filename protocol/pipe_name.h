// The names the plugin and the status cache program meet by: the status
// pipe (each logon session has its own, so the status cache program of one
// session never answers another's) and the invalidation event.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::protocol {

inline constexpr std::u16string_view kStatusPipeBaseName = u"\\\\.\\pipe\\TSVNCache";

// "-" and the logon session's id as sixteen lower-case hexadecimal digits,
// its high part first; empty when the access token does not tell.
std::u16string LogonSessionSuffix();

// The base name followed by LogonSessionSuffix().
std::u16string StatusPipeName();

// The auto-reset event the status cache program sets when working-copy
// status changed, for plugins to drop what they keep.
inline constexpr const char16_t* kInvalidationEventName = u"TortoiseSVNCacheInvalidationEvent";

}  // namespace tarnwick::protocol
