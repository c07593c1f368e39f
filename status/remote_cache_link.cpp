#include "status/remote_cache_link.h"

#include "paths/url_path_helpers.h"
#include "paths/working_copy_path.h"
#include "platform/critical_section_lock.h"
#include "platform/local_memory.h"
#include "platform/module_handle.h"
#include "protocol/pipe_name.h"
#include "settings/debug_trace.h"

namespace tarnwick {
namespace {

constexpr DWORD kBusyWaitMs = 50;
constexpr DWORD kTransactionLimitMs = 10000;
constexpr std::uint64_t kConnectWindowMs = 1000;
// Between connect attempts to a program that is still starting: short beside
// its start, long enough to leave the processor to it.
constexpr DWORD kConnectPauseMs = 1;
constexpr std::uint64_t kStartBackOffMs = 10000;
// After a transaction that the program could not answer.
constexpr std::uint64_t kUnansweredBackOffMs = 10000;

// Signed distance from `deadline` to `now`, so that wrapped tick counts still compare.
std::int64_t TicksPast(std::uint64_t now, std::uint64_t deadline) { return static_cast<std::int64_t>(now - deadline); }

}  // namespace

CRemoteCacheLink::CRemoteCacheLink() {
    // Without the lock the link still works, unserialised.
    InitializeCriticalSectionEx(&m_lock, 0, 0);
}

CRemoteCacheLink::~CRemoteCacheLink() {
    {
        const platform::CriticalSectionLock guard(m_lock);
        m_pipe.Close();
        m_transactionEvent.Close();
    }
    DeleteCriticalSection(&m_lock);
}

std::u16string CRemoteCacheLink::LogonSessionSuffix() { return protocol::LogonSessionSuffix(); }

std::u16string CRemoteCacheLink::StatusPipeName() { return protocol::StatusPipeName(); }

// A process never changes its logon session, so the name is learnt once. A
// name that lacks its session part came from a failed token query and is
// asked for again, rather than kept for the life of the process.
std::u16string CRemoteCacheLink::SessionPipeName() {
    static const std::u16string learnt = StatusPipeName();
    return learnt.size() > protocol::kStatusPipeBaseName.size() ? learnt : StatusPipeName();
}

// Empty when the plugin's folder is unknown: a bare program name would be
// looked up relative to the current folder, which is not the plugin's.
std::u16string CRemoteCacheLink::CacheProcessPath() {
    const std::u16string folder = ModuleFolder(platform::g_moduleHandle);
    return folder.empty() ? folder : folder + u"TSVNCache.exe";
}

DWORD CRemoteCacheLink::ProcessIntegrityLevel() {
    DWORD level = SECURITY_MANDATORY_MEDIUM_RID;
    platform::OwnedHandle token(nullptr);
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_QUERY_SOURCE, &opened)) {
        return level;
    }
    token.Reset(opened);
    DWORD needed = 0;
    if (GetTokenInformation(token.Get(), TokenIntegrityLevel, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return level;
    }
    const platform::LocalMemory buffer(needed);
    if (buffer.Get() == nullptr ||
        !GetTokenInformation(token.Get(), TokenIntegrityLevel, buffer.Get(), needed, &needed)) {
        return level;
    }
    const PSID sid = static_cast<const TOKEN_MANDATORY_LABEL*>(buffer.Get())->Label.Sid;
    const PUCHAR count = GetSidSubAuthorityCount(sid);
    if (count != nullptr && *count > 0) {
        if (const PDWORD last = GetSidSubAuthority(sid, *count - 1u); last != nullptr) {
            level = *last;
        }
    }
    return level;
}

bool CRemoteCacheLink::RunTsvnCacheProcess(platform::OwnedHandle& program) {
    const std::u16string path = CacheProcessPath();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (path.empty() ||
        !CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        GetDebugTrace().TraceA("CRemoteCacheLink::RunTsvnCacheProcess: Failed to start cache\n");
        return false;
    }
    // The program runs on its own; its process is watched only while its pipe is awaited.
    CloseHandle(started.hThread);
    program.Reset(started.hProcess);
    return true;
}

bool CRemoteCacheLink::InternalEnsurePipeOpen(const std::u16string& name) {
    if (m_pipe.Valid()) {
        return true;
    }
    for (int attempt = 0; attempt < 2 && !m_pipe.Valid(); ++attempt) {
        m_pipe.Reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr));
        if (!m_pipe.Valid() && attempt == 0 && GetLastError() == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), kBusyWaitMs);
        }
    }
    if (m_pipe.Valid()) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!SetNamedPipeHandleState(m_pipe.Get(), &mode, nullptr, nullptr)) {
            GetDebugTrace().TraceA("CRemoteCacheLink::InternalEnsurePipeOpen: SetNamedPipeHandleState failed");
            m_pipe.Close();
        }
    }
    return m_pipe.Valid();
}

bool CRemoteCacheLink::EnsurePipeOpen() {
    const platform::CriticalSectionLock guard(m_lock);
    if (!InternalEnsurePipeOpen(SessionPipeName())) {
        return false;
    }
    if (!m_transactionEvent.Valid()) {
        m_transactionEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!m_transactionEvent.Valid()) {
            GetDebugTrace().TraceA("CRemoteCacheLink::EnsurePipeOpen: CreateEvent failed");
            CloseConnection();
            return false;
        }
    }
    return true;
}

void CRemoteCacheLink::CloseConnection() {
    const platform::CriticalSectionLock guard(m_lock);
    m_pipe.Close();
    m_transactionEvent.Close();
}

bool CRemoteCacheLink::StartCacheAndConnect() {
    platform::OwnedHandle program(nullptr);
    if (TicksPast(GetTickCount64(), m_nextStartAllowed.load()) < 0 ||
        ProcessIntegrityLevel() < SECURITY_MANDATORY_MEDIUM_RID || !RunTsvnCacheProcess(program)) {
        return false;
    }
    // Every start, whether its pipe appears or not, holds back the next one.
    // A program that ended will not serve (it could not listen, or found
    // another instance serving, whose pipe the last attempt then opens).
    const std::uint64_t connectDeadline = GetTickCount64() + kConnectWindowMs;
    bool programEnded = false;
    while (!EnsurePipeOpen()) {
        if (programEnded || TicksPast(GetTickCount64(), connectDeadline) > 0) {
            m_nextStartAllowed.store(GetTickCount64() + kStartBackOffMs);
            return false;
        }
        programEnded = WaitForSingleObject(program.Get(), 0) == WAIT_OBJECT_0;
        if (!programEnded) {
            Sleep(kConnectPauseMs);
        }
    }
    m_nextStartAllowed.store(GetTickCount64() + kStartBackOffMs);
    return true;
}

bool CRemoteCacheLink::Transact(CWorkingCopyPath& path, protocol::CacheStatusResponse& reply) {
    const platform::CriticalSectionLock guard(m_lock);
    const protocol::RequestMessage request(path.WindowsForm());
    if (request.Bytes().empty()) {
        return false;
    }
    // Bytes a shorter reply does not bring stay zero.
    protocol::ReplyBytes received{};

    m_transaction = OVERLAPPED{};
    m_transaction.hEvent = m_transactionEvent.Get();
    DWORD bytesRead = 0;
    bool succeeded = TransactNamedPipe(m_pipe.Get(), const_cast<std::uint8_t*>(request.Bytes().data()),
                                       static_cast<DWORD>(request.Bytes().size()), received.data(),
                                       static_cast<DWORD>(received.size()), &bytesRead, &m_transaction) != FALSE;
    bool timedOut = false;
    if (!succeeded && GetLastError() == ERROR_IO_PENDING) {
        const DWORD waited = WaitForSingleObject(m_transactionEvent.Get(), kTransactionLimitMs);
        timedOut = waited == WAIT_TIMEOUT;
        succeeded = waited == WAIT_OBJECT_0 &&
                    GetOverlappedResult(m_pipe.Get(), &m_transaction, &bytesRead, FALSE) != FALSE;
    }
    if (!succeeded) {
        // A program that cannot answer (hung, or stopped, which the pipe
        // reports as a time-out at once) would hold every request as long as
        // this one: the next ones do without it for a while. One that went
        // away or answered amiss is asked again at once.
        if (timedOut || GetLastError() == ERROR_SEM_TIMEOUT) {
            m_nextRequestAllowed.store(GetTickCount64() + kUnansweredBackOffMs);
        }
        // Also ends a transaction still outstanding, so the reply buffer is left alone.
        CloseConnection();
        return false;
    }
    reply = protocol::DecodeReply(received);
    return true;
}

bool CRemoteCacheLink::QueryItemStatus(CWorkingCopyPath& path, protocol::CacheStatusResponse& reply) {
    if (TicksPast(GetTickCount64(), m_nextRequestAllowed.load()) < 0 ||
        (!EnsurePipeOpen() && !StartCacheAndConnect())) {
        return false;
    }
    return Transact(path, reply);
}

}  // namespace tarnwick
