// Starting detached processes, and the access token of this process: the
// logon session is the Linux user, the integrity level follows from root.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "errors.h"
#include "faults.h"
#include "kernel_object.h"
#include "platform/posix.h"
#include "platform/unique_fd.h"
#include "process_state.h"
#include "syscalls.h"

namespace platform {
namespace {

HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// How often a wait for a started process looks whether it has ended.
constexpr auto kEndLookInterval = std::chrono::milliseconds(1);

// A started process, seen through its process or its thread handle: a wait
// on either ends when the process has ended. The process is not ours to
// reap, so its end is read from /proc; should its id be taken by another
// process after it ended, a wait goes on for that one, as for a program
// that runs and never serves.
class StartedProcess final : public KernelObject {
public:
    explicit StartedProcess(pid_t process) : m_process(process) {}

    DWORD Wait(DWORD milliseconds) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            if (StateOfProcess(m_process) == ProcessState::Ended) {
                return WAIT_OBJECT_0;
            }
            const auto now = std::chrono::steady_clock::now();
            if (milliseconds != INFINITE && now >= deadline) {
                return WAIT_TIMEOUT;
            }
            std::this_thread::sleep_for(milliseconds == INFINITE ? kEndLookInterval
                                                                 : std::min<std::chrono::steady_clock::duration>(
                                                                       kEndLookInterval, deadline - now));
        }
    }

private:
    pid_t m_process;
};

// What the middle process and the started program report to the caller
// through the status pipe.
struct StartReport {
    int stage;  // 0: the program's process id follows; 1: exec failed with `value` as errno
    int value;
};

void WriteReport(int fd, StartReport report) {
    // Nothing can be done about a failed report in a child; the caller then
    // sees the pipe close and treats the start as done.
    [[maybe_unused]] const ssize_t ignored = write(fd, &report, sizeof(report));
}

// Runs in the child of a multi-threaded process: only async-signal-safe calls,
// so straight to the system, not through the fault table and its lock.
[[noreturn]] void RunDetached(const char* path, char* const argv[], const char* directory, int report) {
    if (setsid() < 0) {
        WriteReport(report, {1, errno});
        _exit(127);
    }
    const pid_t program = fork();
    if (program != 0) {
        if (program < 0) {
            WriteReport(report, {1, errno});
        } else {
            WriteReport(report, {0, program});
        }
        _exit(0);  // the program is reparented, so the caller never sees a zombie
    }
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        (directory != nullptr && chdir(directory) != 0)) {
        WriteReport(report, {1, errno});
        _exit(127);
    }
    // Every other descriptor goes with the exec; the report pipe closes there too.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            if (fd != report) {
                close(fd);
            }
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(path, argv);
    WriteReport(report, {1, errno});
    _exit(127);
}

// What exec would refuse for want of the file, checked here so that a start
// that cannot succeed costs no process. Exec still decides the rest.
bool Startable(const std::string& path) {
    struct stat info {};
    if (sys::Stat(path.c_str(), &info) != 0) {
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        errno = EACCES;
        return false;
    }
    return sys::Faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

class Token final : public KernelObject {
public:
    Token() : m_uid(geteuid()), m_id(s_nextId.fetch_add(1)) {}

    BOOL Statistics(void* buffer, DWORD length, DWORD* needed) const {
        if (!Fits(sizeof(TOKEN_STATISTICS), length, needed)) {
            return FALSE;
        }
        TOKEN_STATISTICS statistics{};
        statistics.TokenId = {m_id, 0};
        statistics.AuthenticationId = {m_uid, 0};
        statistics.ExpirationTime = INT64_MAX;
        statistics.TokenType = 1;  // a primary token
        statistics.ModifiedId = statistics.TokenId;
        std::memcpy(buffer, &statistics, sizeof(statistics));
        return TRUE;
    }

    // A TOKEN_MANDATORY_LABEL followed by its SID, laid out as Windows does.
    BOOL IntegrityLabel(void* buffer, DWORD length, DWORD* needed) const {
        constexpr DWORD kSidSize = 8 + 4;             // revision, count, authority, one sub-authority
        constexpr DWORD kIntegrityAttributes = 0x60;  // integrity, integrity enabled
        if (!Fits(sizeof(TOKEN_MANDATORY_LABEL) + kSidSize, length, needed)) {
            return FALSE;
        }
        auto* bytes = static_cast<BYTE*>(buffer);
        BYTE* sid = bytes + sizeof(TOKEN_MANDATORY_LABEL);
        const BYTE header[8] = {1, 1, 0, 0, 0, 0, 0, 16};  // mandatory label authority
        std::memcpy(sid, header, sizeof(header));
        const DWORD rid = IntegrityLevel();
        std::memcpy(sid + 8, &rid, sizeof(rid));
        const TOKEN_MANDATORY_LABEL label{{sid, kIntegrityAttributes}};
        std::memcpy(bytes, &label, sizeof(label));
        return TRUE;
    }

private:
    static bool Fits(DWORD size, DWORD length, DWORD* needed) {
        if (needed == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        *needed = size;
        if (length < size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        return true;
    }

    DWORD IntegrityLevel() const {
        if (const DWORD forced = ForcedIntegrityLevel(); forced != 0) {
            return forced;
        }
        return m_uid == 0 ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID;
    }

    static inline std::atomic<DWORD> s_nextId{1};
    DWORD m_uid;
    DWORD m_id;
};

}  // namespace
}  // namespace platform

// Starts `applicationName` detached from this process: in a session of its
// own, with no descriptor of ours, so it outlives the host. Only a program
// without a command line is supported, as nothing needs more.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW*,
                    PROCESS_INFORMATION* processInformation) {
    using namespace platform;
    if (InjectedFailure(Api::CreateProcessW)) {
        return FALSE;
    }
    if (applicationName == nullptr || commandLine != nullptr || environment != nullptr ||
        processInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Everything the child needs is made before fork: the child may not allocate.
    std::string path = PosixPathFromWindows(applicationName);
    const std::string directory = currentDirectory == nullptr ? std::string() : PosixPathFromWindows(currentDirectory);
    if (!Startable(path)) {
        return FailWithErrno();
    }
    char* const argv[] = {path.data(), nullptr};
    int ends[2];
    if (sys::Pipe2(ends, O_CLOEXEC) != 0) {
        return FailWithErrno();
    }
    UniqueFd reportRead(ends[0]);
    UniqueFd reportWrite(ends[1]);
    const pid_t middle = sys::Fork();
    if (middle < 0) {
        return FailWithErrno();
    }
    if (middle == 0) {
        RunDetached(path.c_str(), argv, currentDirectory == nullptr ? nullptr : directory.c_str(), reportWrite.Get());
    }
    reportWrite.Reset();
    // The middle process is our own child and ends at once; only a signal
    // can interrupt the wait for it.
    while (sys::Waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The program's id, then either an exec failure or the end of the pipe.
    pid_t program = 0;
    StartReport report{};
    ssize_t got;
    while ((got = sys::Read(reportRead.Get(), &report, sizeof(report))) == sizeof(report)) {
        if (report.stage == 1) {
            SetLastError(ErrorFromErrno(report.value));
            return FALSE;
        }
        program = report.value;
    }
    if (program == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // the middle process died before it could start the program
        return FALSE;
    }
    processInformation->hProcess = RegisterHandle(std::make_shared<StartedProcess>(program));
    processInformation->hThread = RegisterHandle(std::make_shared<StartedProcess>(program));
    processInformation->dwProcessId = static_cast<DWORD>(program);
    processInformation->dwThreadId = static_cast<DWORD>(program);
    return TRUE;
}

HANDLE GetCurrentProcess() { return platform::kCurrentProcess; }

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
    using namespace platform;
    if (InjectedFailure(Api::OpenProcessToken)) {
        return FALSE;
    }
    if (process != kCurrentProcess || token == nullptr) {
        SetLastError(process != kCurrentProcess ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = RegisterHandle(std::make_shared<Token>());
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD informationLength, LPDWORD returnLength) {
    using namespace platform;
    if (InjectedFailure(Api::GetTokenInformation)) {
        return FALSE;
    }
    const auto object = LookupHandleAs<Token>(token);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const DWORD length = information == nullptr ? 0 : informationLength;
    switch (informationClass) {
    case TokenStatistics: return object->Statistics(information, length, returnLength);
    case TokenIntegrityLevel: return object->IntegrityLabel(information, length, returnLength);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// SID layout: revision (1 byte), sub-authority count (1), authority (6),
// sub-authorities (4 each).
PUCHAR GetSidSubAuthorityCount(PSID sid) {
    if (platform::InjectedFailure(platform::Api::GetSidSubAuthorityCount)) {
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<PUCHAR>(sid) + 1;
}

PDWORD GetSidSubAuthority(PSID sid, DWORD index) {
    if (platform::InjectedFailure(platform::Api::GetSidSubAuthority)) {
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<PDWORD>(static_cast<BYTE*>(sid) + 8 + 4 * index);
}

HLOCAL LocalAlloc(UINT, SIZE_T bytes) {
    if (platform::InjectedFailure(platform::Api::LocalAlloc)) {
        return nullptr;
    }
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
