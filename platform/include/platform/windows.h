// The Windows API subset that Tarnwick calls, implemented on POSIX.
//
// This is the one header the rest of the system includes for operating
// system services. Every function keeps the Windows contract that its
// callers rely on: its arguments, its results and the error codes left
// for GetLastError. Names passed in Windows form (backslashes, optional
// "\\?\" prefix) are mapped back to POSIX names before any file-system call.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- basic types
using BOOL = int;
using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using LSTATUS = LONG;
using REGSAM = DWORD;

// 16-bit UTF-16 code units, as the Windows API uses them; never wchar_t.
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PUCHAR = UCHAR*;
using PDWORD = DWORD*;

using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HLOCAL = void*;
using PSID = void*;
// Only declared, so that a registry key has a pointer type of its own. A HANDLE does not convert
// to HKEY without a cast, but an HKEY does convert to HANDLE (void*), so the compiler lets
// CloseHandle take a key that belongs to RegCloseKey.
struct HKEY__;
using HKEY = HKEY__*;

// Macros, as on Windows, so that they agree with APR's own definitions
// whichever header comes first.
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
// Success is any value other than zero under the Windows contract, so test a BOOL result against
// FALSE, not for equality with TRUE.
#define TRUE 1
#endif
// Counts the terminating null: the longest name that fits has 259 units.
constexpr DWORD MAX_PATH = 260;
constexpr DWORD INFINITE = 0xFFFFFFFF;

// What CreateFileW and FindFirstFileW return on failure, where CreateEventW and CreateMutexW
// return null; a check for the wrong one lets the failure through. It is const and not constexpr
// because a constant expression may not contain a reinterpret_cast.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// ---------------------------------------------------------------- error codes
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
// A folder on the way to the name is missing; ERROR_FILE_NOT_FOUND means that only the last part
// is.
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_BAD_PIPE = 230;
constexpr DWORD ERROR_PIPE_BUSY = 231;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
// Unlike ERROR_INSUFFICIENT_BUFFER, this can come with data: a pipe read has filled the buffer and
// the rest of the message is still to be read.
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
// Not a failure: the overlapped operation has begun, and its result comes later through
// GetOverlappedResult.
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// Ask straight after the call in question, since a later call may overwrite the code.
DWORD GetLastError();
void SetLastError(DWORD error);

// ---------------------------------------------------------------- handles and waiting
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
// The same bits as INFINITE, but this one is a result and that one a time limit.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// For events, mutexes, pipes, processes and tokens. A search ends with FindClose and a registry
// key with RegCloseKey.
BOOL CloseHandle(HANDLE handle);
// A limit of 0 only looks and returns at once. A successful wait also changes some objects: it
// takes ownership of a mutex and resets an event made without manualReset.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// ---------------------------------------------------------------- clock
// Milliseconds since system start (the monotonic clock); tests may replace it.
ULONGLONG GetTickCount64();
// Waits in real time, whatever clock GetTickCount64 follows.
void Sleep(DWORD milliseconds);

// ---------------------------------------------------------------- critical sections
// Recursive, like the Windows object.
struct CRITICAL_SECTION {
    // A copy of the struct would carry the same pointer, so hand sections around by address.
    void* impl = nullptr;
};
// Has to come before the first EnterCriticalSection; DeleteCriticalSection comes last, when no
// thread holds the section or waits for it.
BOOL InitializeCriticalSectionEx(CRITICAL_SECTION* section, DWORD spinCount, DWORD flags);
void EnterCriticalSection(CRITICAL_SECTION* section);
// Leaves once for each time entered: a thread that entered twice still holds the section after one
// call.
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// ---------------------------------------------------------------- events and mutexes
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Named objects are shared between the processes of one user; an existing
// object of the name is opened (GetLastError then says ERROR_ALREADY_EXISTS).
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// A manual-reset event then stays signalled for every waiter until ResetEvent; any other lets one
// waiter through and resets itself.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// When the name already existed, initialOwner has no effect: the caller has to wait for the mutex
// before it owns it.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);

// ---------------------------------------------------------------- text conversion
constexpr UINT CP_ACP = 0;  // the ANSI code page is UTF-8 on Linux
constexpr UINT CP_UTF8 = 65001;
// With this flag malformed input makes the conversion fail with ERROR_NO_UNICODE_TRANSLATION
// instead of being replaced.
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

// A sourceBytes of -1 means up to and including the null, and a targetUnits of 0 only asks for the
// size. For "ab", -1 gives 3, while a length of 2 gives 2 and writes no terminator.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes, LPWSTR target, int targetUnits);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceUnits, LPSTR target, int targetBytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);

// ---------------------------------------------------------------- files
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
// Valid only alone; any other attribute takes its place.
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// Has every bit set, so compare with it before testing single attributes: otherwise a missing file
// passes for a read-only, hidden directory.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// One 64-bit count of 100-nanosecond steps in two halves. Put it together by shifting; the struct
// is aligned to 4 bytes only, so a cast to a 64-bit pointer may be misaligned.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The size is high * 2^32 + low: a high part of 1 and a low part of 0 make 4 GiB.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    // The bare name without its folder, which the caller has to put in front again.
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// Gives the first match, with a handle to be closed by FindClose even when no more is wanted.
HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* findData);
BOOL FindClose(HANDLE findHandle);
// The result has to point to a WIN32_FILE_ATTRIBUTE_DATA, which the void pointer leaves unchecked.
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information);

// A result equal to size means that the name was cut to fit.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// Returns the length without the null on success, but the room needed with it when the buffer is
// too small: a path of 12 units gives 13 for a buffer of 12, and 12 for a buffer of 13. filePart
// points into buffer.
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength);
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength);
BOOL PathIsURLW(LPCWSTR path);
BOOL PathIsRelativeW(LPCWSTR path);
BOOL PathCanonicalizeW(LPWSTR buffer, LPCWSTR path);  // buffer holds MAX_PATH units

// ---------------------------------------------------------------- private profile (INI) files
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size,
                               LPCSTR fileName);
// A null value removes the key, and a null key removes the whole section.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

// ---------------------------------------------------------------- registry (read only)
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002));

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM READ_CONTROL = 0x00020000;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// The registry functions return their error code directly, ERROR_SUCCESS being 0, so a plain truth
// test reads the wrong way round.
LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM desired, HKEY* result);
// dataBytes carries the room in and the size out, in bytes and not in units: "abc" with its null
// takes 8. Stored strings need not end in a null, so go by the size.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);
LSTATUS RegCloseKey(HKEY key);

// ---------------------------------------------------------------- debugger output
void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);

// ---------------------------------------------------------------- named pipes
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD OPEN_EXISTING = 3;
// The same value as GENERIC_WRITE, yet it belongs in flagsAndAttributes and not in access; the
// compiler does not notice a swap.
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD PIPE_READMODE_BYTE = 0x0;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x2;

// Has to stay in place, as do the buffers, until the operation is finished, because the result is
// written here.
struct OVERLAPPED {
    ULONG_PTR Internal;      // status of the operation
    ULONG_PTR InternalHigh;  // bytes transferred
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Success reserves nothing: another client may take the free instance first, so CreateFileW can
// still fail with ERROR_PIPE_BUSY and has to be tried again.
BOOL WaitNamedPipeW(LPCWSTR pipeName, DWORD timeoutMs);
BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount, LPDWORD collectDataTimeout);
// Sends one message and reads one reply, which needs the pipe in PIPE_READMODE_MESSAGE.
BOOL TransactNamedPipe(HANDLE pipe, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize, LPDWORD bytesRead,
                       OVERLAPPED* overlapped);
// With wait FALSE, an operation still under way gives FALSE and ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, LPDWORD bytesTransferred, BOOL wait);

// ---------------------------------------------------------------- processes and tokens
struct STARTUPINFOW {
    // The size of this struct in bytes, set by the caller.
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

// Both handles belong to the caller, who has to close each of them.
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// commandLine is not const because the call may write to it, so never pass a literal.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);
HANDLE GetCurrentProcess();

constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;

enum TOKEN_INFORMATION_CLASS { TokenStatistics = 10, TokenIntegrityLevel = 25 };

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};

struct TOKEN_STATISTICS {
    LUID TokenId;
    LUID AuthenticationId;
    LONGLONG ExpirationTime;
    DWORD TokenType;
    DWORD ImpersonationLevel;
    DWORD DynamicCharged;
    DWORD DynamicAvailable;
    DWORD GroupCount;
    DWORD PrivilegeCount;
    LUID ModifiedId;
};
// 24 bytes up to TokenType, six DWORDs (24) and a last LUID (8): a field added or widened by
// mistake stops the build.
static_assert(sizeof(TOKEN_STATISTICS) == 56, "the token statistics record is 56 bytes");

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};

// The Sid points into the buffer that GetTokenInformation filled, so it is valid only as long as
// that buffer.
struct TOKEN_MANDATORY_LABEL {
    SID_AND_ATTRIBUTES Label;
};

constexpr DWORD SECURITY_MANDATORY_LOW_RID = 0x1000;
// Levels are ordered and values in between can occur, so compare by range: medium is from 0x2000
// to below 0x3000.
constexpr DWORD SECURITY_MANDATORY_MEDIUM_RID = 0x2000;
constexpr DWORD SECURITY_MANDATORY_HIGH_RID = 0x3000;

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
// Called with too small a buffer, it fails with ERROR_INSUFFICIENT_BUFFER and puts the size needed
// in returnLength.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD informationLength, LPDWORD returnLength);
PUCHAR GetSidSubAuthorityCount(PSID sid);
// The index starts at 0; the integrity level is the last one, at the count minus 1.
PDWORD GetSidSubAuthority(PSID sid, DWORD index);

constexpr UINT LMEM_FIXED = 0x0000;
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success and the pointer itself on failure.
HLOCAL LocalFree(HLOCAL memory);
