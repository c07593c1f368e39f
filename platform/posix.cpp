#include "platform/posix.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/user_account.h"
#include "platform/utf.h"
#include "platform/windows.h"
#include "syscalls.h"

namespace platform {
namespace {

constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";

// A refused folder fails with EACCES; one that cannot be read keeps the error of that.
bool Trustworthy(const std::string& folder) {
    const PrivateFolderFault fault = JudgePrivateFolder(folder);
    if (fault != PrivateFolderFault::None && fault != PrivateFolderFault::Unreadable) {
        errno = EACCES;
    }
    return fault == PrivateFolderFault::None;
}

std::string EnsureFolder(const std::string& folder) {
    if (sys::Mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return Trustworthy(folder) ? folder : std::string();
}

// The user's home folder: $HOME, else the password database's entry.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return home;
    }
    return PasswordDatabaseHome();
}

// A folder the private folder may be, in the order tried.
struct Candidate {
    std::string folder;
    // A fresh account may lack ~/.cache; the other parents are the system's
    // to make.
    bool makeParent = false;
};

std::vector<Candidate> Candidates() {
    if (PrivateFolderChosen()) {
        return {{std::getenv(kPrivateFolderVariable)}};
    }
    std::vector<Candidate> candidates;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        candidates.push_back({std::string(runtime) + "/tarnwick"});
    }
    candidates.push_back({"/tmp/tarnwick-" + std::to_string(geteuid())});
    // A folder only this user can make: another local user can take the name
    // in /tmp first, never one under this user's home.
    if (const std::string home = HomeFolder(); !home.empty()) {
        candidates.push_back({home + "/.cache/tarnwick-runtime", true});
    }
    return candidates;
}

// Object names become one file name each; a name that could leave the folder
// is refused.
bool SafeComponent(std::u16string_view name) {
    return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string_view::npos &&
           name.find(u'\\') == std::u16string_view::npos && name.find(u'\0') == std::u16string_view::npos;
}

std::string ObjectPath(const char* kind, std::u16string_view name) {
    if (!SafeComponent(name)) {
        errno = EINVAL;
        return {};
    }
    const std::string root = PrivateFolder();
    if (root.empty()) {
        return {};
    }
    const std::string folder = EnsureFolder(root + "/" + kind);
    return folder.empty() ? std::string() : folder + "/" + Utf8(name);
}

}  // namespace

std::string PosixPathFromWindows(std::u16string_view windowsName) {
    constexpr std::u16string_view kLongPrefix = u"\\\\?\\";
    if (windowsName.substr(0, kLongPrefix.size()) == kLongPrefix) {
        windowsName.remove_prefix(kLongPrefix.size());
    }
    std::u16string name(windowsName);
    for (char16_t& c : name) {
        if (c == u'\\') {
            c = u'/';
        } else if (c == kBackslashInName) {
            c = u'\\';
        }
    }
    return Utf8(name);
}

std::u16string WindowsFormFromPosix(std::u16string_view posixName) {
    std::u16string name(posixName);
    for (char16_t& c : name) {
        if (c == u'\\') {
            c = kBackslashInName;
        } else if (c == u'/') {
            c = u'\\';
        }
    }
    return name;
}

std::u16string WindowsFormFromPosix(std::string_view posixName) { return WindowsFormFromPosix(Utf16(posixName)); }

bool PrivateFolderChosen() {
    const char* chosen = std::getenv(kPrivateFolderVariable);
    return chosen != nullptr && *chosen != '\0';
}

// A private folder must be ours and closed to everybody else.
PrivateFolderFault JudgePrivateFolder(const std::string& folder) {
    struct stat info {};
    if (sys::Lstat(folder.c_str(), &info) != 0) {
        return PrivateFolderFault::Unreadable;
    }
    if (!S_ISDIR(info.st_mode)) {
        return PrivateFolderFault::NotAFolder;
    }
    if (info.st_uid != geteuid()) {
        return PrivateFolderFault::NotOurs;
    }
    return (info.st_mode & 077) != 0 ? PrivateFolderFault::OpenToOthers : PrivateFolderFault::None;
}

std::vector<std::string> PrivateFolderCandidates() {
    std::vector<std::string> folders;
    for (Candidate& candidate : Candidates()) {
        folders.push_back(std::move(candidate.folder));
    }
    return folders;
}

std::string PrivateFolder() {
    for (const Candidate& candidate : Candidates()) {
        const std::string parent = candidate.folder.substr(0, candidate.folder.rfind('/'));
        if (candidate.makeParent && sys::Mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
            continue;
        }
        if (std::string folder = EnsureFolder(candidate.folder); !folder.empty()) {
            return folder;
        }
    }
    return {};
}

bool IsPipeName(std::u16string_view name) { return name.starts_with(kPipePrefix); }

std::string PipeSocketPath(std::u16string_view pipeName) {
    if (!IsPipeName(pipeName)) {
        errno = EINVAL;
        return {};
    }
    return ObjectPath("pipe", pipeName.substr(kPipePrefix.size()));
}

std::string NamedObjectPath(std::u16string_view objectName) { return ObjectPath("object", objectName); }

std::string ConfigFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        return std::string(config) + "/tarnwick";
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config/tarnwick";
}

namespace {

// One locale object for the whole process, made at first use and shared by
// every thread (a locale object may be in use by many threads at once). It is
// never freed: a walk may still run in it while the process ends, and making
// and freeing one per walk made threads free locale data that glibc shares
// between them under locks of its own, which ThreadSanitizer cannot see.
locale_t Utf8Locale() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8;
}

}  // namespace

void ReturnFreeMemory() { malloc_trim(0); }

ScopedUtf8Locale::ScopedUtf8Locale() {
    const locale_t utf8 = Utf8Locale();
    if (utf8 != static_cast<locale_t>(nullptr)) {
        m_previous = uselocale(utf8);
        m_active = true;
    }
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
    if (m_active) {
        uselocale(static_cast<locale_t>(m_previous));
    }
}

}  // namespace platform
