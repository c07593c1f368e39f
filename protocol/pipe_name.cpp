/*
 * Builds the status pipe's name from a fixed base and the logon session's id, which comes from the
 * process's access token. A failure at any step gives an empty suffix and so the bare base name.
 */
#include "protocol/pipe_name.h"

#include <cstdio>

#include "platform/local_memory.h"
#include "platform/owned_handle.h"
#include "platform/windows.h"

namespace tarnwick::protocol {

std::u16string LogonSessionSuffix() {
    platform::OwnedHandle token(nullptr);
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
        return {};
    }
    token.Reset(opened);
    DWORD needed = 0;
    // Passes no buffer, just to learn the size needed; the call is expected to fail, so the size
    // is checked instead.
    GetTokenInformation(token.Get(), TokenStatistics, nullptr, 0, &needed);
    if (needed < sizeof(TOKEN_STATISTICS)) {
        return {};
    }
    const platform::LocalMemory buffer(needed);
    // A record that could not be fetched names no session: use the bare name.
    if (buffer.Get() == nullptr || !GetTokenInformation(token.Get(), TokenStatistics, buffer.Get(), needed, &needed)) {
        return {};
    }
    const LUID session = static_cast<const TOKEN_STATISTICS*>(buffer.Get())->AuthenticationId;
    // A dash, sixteen digits and the terminating zero; the returned text leaves out the zero.
    char text[18];
    std::snprintf(text, sizeof(text), "-%08x%08x", static_cast<unsigned>(session.HighPart),
                  static_cast<unsigned>(session.LowPart));
    return std::u16string(text, text + 17);
}

std::u16string StatusPipeName() { return std::u16string(kStatusPipeBaseName) + LogonSessionSuffix(); }

}  // namespace tarnwick::protocol
