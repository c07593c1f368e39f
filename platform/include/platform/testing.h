// Controls that tests use to make time and failures happen on demand.
//
// Every system call of the platform layer and every Windows function it
// provides consults one fault table first, so a test can make the Nth call
// of one of them fail with a chosen error without any hook in the code under
// test. The clock behind GetTickCount64 can be replaced the same way, so time
// rules are tested without sleeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/windows.h"

namespace platform::testing {

// The system calls of the platform layer. A fault on one of them sets errno,
// which the layer then turns into the Windows error its caller sees.
enum class Syscall : std::uint8_t {
    Open,
    Read,
    Write,
    Close,
    Rename,
    Renameat2,
    Link,
    Unlink,
    Fsync,
    Fstat,
    Stat,
    Lstat,
    Realpath,
    Getcwd,
    Faccessat,
    Mkdir,
    Mkstemp,
    Fchmod,
    Ftruncate,
    Mmap,
    Munmap,
    Fcntl,
    Pipe2,
    Fork,
    Waitpid,
    PosixSpawn,
    Kill,
    Socket,
    Bind,
    Connect,
    Shutdown,
    Getsockopt,
    Setsockopt,
    Sendto,
    Send,
    Recv,
    Recvmsg,
    Poll,
    Sendmsg,
    MemfdCreate,
    Listen,
    Accept4,
    EpollCreate1,
    EpollCtl,
    EpollWait,
    InotifyInit1,
    InotifyAddWatch,
    InotifyRmWatch,
    Eventfd,
    Flock,
    Lsetxattr,
    Lremovexattr,
    Signalfd,
    Chdir,
    CloseRange,
    Dup2,
    Isatty,
    Count
};

// The Windows functions the layer provides. A fault on one of them fails it
// with the Windows error given, before it does any work.
enum class Api : std::uint8_t {
    CloseHandle,
    Sleep,
    WaitForSingleObject,
    InitializeCriticalSectionEx,
    CreateEventW,
    SetEvent,
    ResetEvent,
    CreateMutexW,
    CreateFileW,
    WaitNamedPipeW,
    SetNamedPipeHandleState,
    TransactNamedPipe,
    GetOverlappedResult,
    FindFirstFileW,
    FindClose,
    GetFileAttributesExW,
    GetModuleFileNameW,
    GetFullPathNameW,
    GetLongPathNameW,
    GetShortPathNameW,
    PathIsURLW,
    PathIsRelativeW,
    PathCanonicalizeW,
    RegOpenKeyExW,
    RegQueryValueExW,
    RegCloseKey,
    GetPrivateProfileStringA,
    WritePrivateProfileStringA,
    WritePrivateProfileKeys,
    CreateProcessW,
    OpenProcessToken,
    GetTokenInformation,
    GetSidSubAuthorityCount,
    GetSidSubAuthority,
    LocalAlloc,
    MultiByteToWideChar,
    WideCharToMultiByte,
    OutputDebugStringW,
    OutputDebugStringA,
    Count
};

// For `times`: the fault stays for every later call.
inline constexpr int kEveryCall = -1;

// The faults of one test, or of one part of it. While it lives, the faults it
// was given apply; when it goes, they go with it, and a forced integrity
// level returns to what it was, so no test can leave a fault to the next.
// Scopes nest: an inner one adds to the faults of the outer ones.
class FaultScope {
public:
    FaultScope();
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

    // Calls `nth` (from 1, counted from the moment of this call) up to `nth + times - 1` fail
    // with `error`; with kEveryCall, every call from the `nth` on.
    void Fail(Syscall call, int error, unsigned nth = 1, int times = 1);
    void Fail(Api call, DWORD error, unsigned nth = 1, int times = 1);

    // The `nth` call moves at most `bytes` (a disk that is about to fill up
    // takes part of a write); for Read, Write, Send, Sendto and Recv.
    void Shorten(Syscall call, std::size_t bytes, unsigned nth = 1);

    // Runs `action` when calls `nth` to `nth + times - 1` are reached, before
    // they do their work, which then goes on as usual: another program's
    // write, made at the one moment that matters.
    void RunOnCall(Syscall call, std::function<void()> action, unsigned nth = 1, int times = 1);
    void RunOnCall(Api call, std::function<void()> action, unsigned nth = 1, int times = 1);

    // How often the call was reached since this scope began, failed or not.
    // Calls are counted only while a scope lives.
    std::uint64_t Calls(Syscall call) const;
    std::uint64_t Calls(Api call) const;

    // The integrity level that the token of this process reports while the
    // scope lives (a normal user runs at medium integrity).
    void ForceIntegrityLevel(DWORD rid);

private:
    void Add(std::size_t call, unsigned nth, int times, int error, std::size_t cap, std::function<void()> action);
    std::uint64_t CallsSinceStart(std::size_t call) const;

    std::uint64_t m_id;
    std::vector<std::uint64_t> m_callsAtStart;
    DWORD m_integrityBefore;
};

// A clock that moves only when told to. While installed, GetTickCount64
// returns its value. Uninstalls itself when destroyed.
class ManualClock {
public:
    explicit ManualClock(std::uint64_t start = 1'000'000);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void Advance(std::uint64_t milliseconds);
    void Set(std::uint64_t milliseconds);
    std::uint64_t Now() const;
};

}  // namespace platform::testing
