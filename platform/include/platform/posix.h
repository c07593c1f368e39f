// What the POSIX side of Tarnwick (the status cache program, the host and
// the platform layer itself) needs to agree on: where per-user objects live
// and how Windows-form names map to POSIX names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The Windows error of an errno that no Windows error stands for: the errno
// itself with bit 29 set, the bit Windows keeps for errors an application
// defines. It never passes for a system error, so callers treat it as any
// failure they do not know, and the cause stays readable in what they log.
constexpr std::uint32_t ErrorCarryingErrno(int error) { return 0x20000000U | static_cast<std::uint32_t>(error); }

// A backslash is an ordinary character of a POSIX name but a separator in
// the Windows form, so inside a Windows-form name it stands as this
// private-use character, as POSIX layers on Windows commonly write it. A
// POSIX name that holds this character itself reads back as a backslash.
inline constexpr char16_t kBackslashInName = u'\uF05C';

// The POSIX name of a Windows-form name: the "\\?\" prefix dropped,
// backslashes turned into slashes, kBackslashInName into backslashes, UTF-16
// converted to UTF-8.
std::string PosixPathFromWindows(std::u16string_view windowsName);

// The Windows form of a POSIX name (UTF-8, or UTF-16 as a host hands it
// over): slashes turned into backslashes, backslashes into kBackslashInName.
std::u16string WindowsFormFromPosix(std::string_view posixName);
std::u16string WindowsFormFromPosix(std::u16string_view posixName);

// The per-user private folder that holds pipes, named events and mutexes and
// the debug-output socket: $TARNWICK_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/tarnwick, else /tmp/tarnwick-<uid>, else (when another
// user took that name) ~/.cache/tarnwick-runtime. Created with mode 0700; a
// folder owned by another user or open to others is refused (empty result,
// errno set).
std::string PrivateFolder();

// The variable that names the private folder.
inline constexpr const char* kPrivateFolderVariable = "TARNWICK_RUNTIME_DIR";

// True when $TARNWICK_RUNTIME_DIR is set (not empty): its folder is then the
// only candidate.
bool PrivateFolderChosen();

// The folders PrivateFolder() tries, in its order: $TARNWICK_RUNTIME_DIR
// alone when it is set, else those of the others that are known.
std::vector<std::string> PrivateFolderCandidates();

// Why a folder cannot be the private folder, by the rule PrivateFolder()
// holds every candidate to. A symbolic link is judged as itself, not as the
// folder it leads to.
enum class PrivateFolderFault {
    None,        // a folder of this user that nobody else may use
    Unreadable,  // missing, or its facts cannot be read (errno says why)
    NotAFolder,
    NotOurs,       // owned by another user
    OpenToOthers,  // open to the group or to others in some way
};
PrivateFolderFault JudgePrivateFolder(const std::string& folder);

// True for a name of the form "\\.\pipe\NAME" (NAME may be anything).
bool IsPipeName(std::u16string_view name);

// The socket path of the named pipe "\\.\pipe\NAME" (empty for a name that is
// not a pipe name or has a separator in NAME).
std::string PipeSocketPath(std::u16string_view pipeName);

// The file behind a named kernel object (event or mutex) of this user.
std::string NamedObjectPath(std::u16string_view objectName);

// The folder of this user's Tarnwick configuration: $XDG_CONFIG_HOME/tarnwick,
// else ~/.config/tarnwick, the home folder being $HOME or, without it, the
// password database's entry; empty when no home folder is known.
std::string ConfigFolder();

// Hands the memory that the heap holds free back to the system, so that what
// a long-running program has let go of stops counting as resident. Costs a
// pass over the heap.
void ReturnFreeMemory();

// Runs the calling thread with a UTF-8 character set for as long as it lives,
// without touching the locale of the process or of other threads.
class ScopedUtf8Locale {
public:
    ScopedUtf8Locale();
    ~ScopedUtf8Locale();
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

private:
    void* m_previous = nullptr;
    bool m_active = false;
};

}  // namespace platform
