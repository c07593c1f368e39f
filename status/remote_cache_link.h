// The link to the status cache process TSVNCache.exe over its named pipe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows.h"

namespace tarnwick {

class CWorkingCopyPath;

#pragma pack(push, 1)
struct CacheStatusRequest {
    std::uint32_t flags;
    char16_t path[260];
};
struct CacheStatusResponse {
    std::uint8_t reserved0[4];
    std::uint8_t textStatus;
    std::uint8_t propStatus;
    std::uint8_t reserved1[2];
    std::int32_t revision;
    std::uint8_t reserved2[4];
};
#pragma pack(pop)
static_assert(sizeof(CacheStatusRequest) == 524);
static_assert(sizeof(CacheStatusResponse) == 16);

class CRemoteCacheLink {
public:
    CRemoteCacheLink();
    ~CRemoteCacheLink();
    CRemoteCacheLink(const CRemoteCacheLink&) = delete;
    CRemoteCacheLink& operator=(const CRemoteCacheLink&) = delete;

    // `reply` is a caller-cleared buffer of exactly 16 bytes.
    bool QueryItemStatus(CWorkingCopyPath& path, CacheStatusResponse& reply);

    static std::u16string StatusPipeName();
    static std::u16string LogonSessionSuffix();
    static std::u16string CacheProcessPath();
    static DWORD ProcessIntegrityLevel();
    static bool RunTsvnCacheProcess();

    // (private members defined by the status subsystem)
};

}  // namespace tarnwick
