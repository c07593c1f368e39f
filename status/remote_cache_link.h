// The link to the status cache process TSVNCache.exe over its named pipe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/owned_handle.h"
#include "platform/windows.h"
#include "protocol/messages.h"

namespace tarnwick {

class CWorkingCopyPath;

class CRemoteCacheLink {
public:
    CRemoteCacheLink();
    ~CRemoteCacheLink();
    CRemoteCacheLink(const CRemoteCacheLink&) = delete;
    CRemoteCacheLink& operator=(const CRemoteCacheLink&) = delete;

    // `reply` is left alone unless a reply arrived; bytes the reply lacks read as zero.
    bool QueryItemStatus(CWorkingCopyPath& path, protocol::CacheStatusResponse& reply);

    static std::u16string StatusPipeName();
    static std::u16string LogonSessionSuffix();
    static std::u16string CacheProcessPath();
    static DWORD ProcessIntegrityLevel();
    // On success `program` holds the started program's process, which ends
    // the connect window early should the program end without serving.
    static bool RunTsvnCacheProcess(platform::OwnedHandle& program);

private:
    // StatusPipeName, asked of the access token only until it is known.
    static std::u16string SessionPipeName();
    bool EnsurePipeOpen();
    bool InternalEnsurePipeOpen(const std::u16string& name);
    void CloseConnection();
    // Starts the status cache program, when allowed, and connects to it.
    bool StartCacheAndConnect();
    bool Transact(CWorkingCopyPath& path, protocol::CacheStatusResponse& reply);

    platform::OwnedHandle m_pipe{INVALID_HANDLE_VALUE};
    OVERLAPPED m_transaction{};
    platform::OwnedHandle m_transactionEvent{nullptr};
    CRITICAL_SECTION m_lock{};
    // Read and written outside m_lock by the threads that find the pipe absent.
    std::atomic<std::uint64_t> m_nextStartAllowed{0};
    // Until then requests are answered as without a status cache: the last
    // transaction found the program unable to answer.
    std::atomic<std::uint64_t> m_nextRequestAllowed{0};
};

}  // namespace tarnwick
