// The link to the status cache process TSVNCache.exe over its named pipe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/windows.h"
#include "status/owned_handle.h"

namespace tarnwick {

class CWorkingCopyPath;

// The request for a path that fits its field with a terminator. A longer
// path goes whole in a longer message of this layout, whose field grows to
// the path and its terminator.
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

private:
    // StatusPipeName, asked of the access token only until it is known.
    static std::u16string SessionPipeName();
    bool EnsurePipeOpen();
    bool InternalEnsurePipeOpen(const std::u16string& name);
    void CloseConnection();
    // Starts the status cache program, when allowed, and connects to it.
    bool StartCacheAndConnect();
    bool Transact(CWorkingCopyPath& path, CacheStatusResponse& reply);

    OwnedHandle m_pipe{INVALID_HANDLE_VALUE};
    OVERLAPPED m_transaction{};
    OwnedHandle m_transactionEvent{nullptr};
    CRITICAL_SECTION m_lock{};
    // Read and written outside m_lock by the threads that find the pipe absent.
    std::atomic<std::uint64_t> m_nextStartAllowed{0};
};

}  // namespace tarnwick
