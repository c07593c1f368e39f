// File attributes, single-item search, module names and path-name utilities.
//
// Linux has one name per item, so long and short names are the name itself.
// Names with a drive letter follow the Windows text rules but name nothing
// that exists here.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "faults.h"
#include "kernel_object.h"
#include "module_files.h"
#include "platform/posix.h"
#include "syscalls.h"

namespace {

constexpr std::u16string_view kLongPrefix = u"\\\\?\\";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool HasDriveLetter(std::u16string_view name) { return name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == u':'; }

// Null and empty names count as relative, and null is ruled out before the name is read. A drive
// letter alone makes a name absolute here, even without a separator after it.
bool IsRelative(LPCWSTR path) {
    return path == nullptr || *path == u'\0' || !(IsSeparator(path[0]) || HasDriveLetter(path));
}

std::u16string_view WithoutLongPrefix(std::u16string_view name) {
    return name.substr(0, kLongPrefix.size()) == kLongPrefix ? name.substr(kLongPrefix.size()) : name;
}

// Measures bytes of the converted name, not UTF-16 units, because NAME_MAX is a byte limit. For
// "ab/c" the starts are 0 and 3; the next would be 5, past the size of 4, and ends the loop.
bool ComponentTooLong(const std::string& posixName) {
    std::size_t start = 0;
    while (start <= posixName.size()) {
        const auto end = std::min(posixName.find('/', start), posixName.size());
        if (end - start > NAME_MAX) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The POSIX name to ask the file system about, or nothing (last error set)
// when the name cannot exist here.
std::optional<std::string> PosixName(LPCWSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    const std::u16string_view windowsName = WithoutLongPrefix(name);
    // Tested after the long prefix is gone, so that \\?\C:\a is recognised as a drive name just
    // like C:\a.
    if (windowsName.empty() || HasDriveLetter(windowsName)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    std::string posixName = platform::PosixPathFromWindows(windowsName);
    if (ComponentTooLong(posixName)) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    return posixName;
}

// A missing item is told apart from a missing folder on the way to it.
void FailLookup(const std::string& posixName) {
    // Read before anything else, because the Stat of the parent below may overwrite errno. For the
    // same reason this function has to be called directly after the lookup that failed.
    const DWORD error = platform::ErrorFromErrno(errno);
    if (error == ERROR_FILE_NOT_FOUND) {
        const auto slash = posixName.find_last_of('/');
        // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so there is a folder to ask
        // about in each case.
        const std::string parent = slash == std::string::npos ? "." : posixName.substr(0, slash == 0 ? 1 : slash);
        struct stat parentInfo {};
        if (platform::sys::Stat(parent.c_str(), &parentInfo) != 0 || !S_ISDIR(parentInfo.st_mode)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return;
        }
    }
    SetLastError(error);
}

// What the file system says of an item itself: like Windows, a symbolic link
// is reported as the link, present even when it points nowhere, and a
// folder when it points to one.
struct ItemInfo {
    struct stat self;
    bool link;
    bool folder;
};

std::optional<ItemInfo> Examine(LPCWSTR name) {
    const auto posixName = PosixName(name);
    if (!posixName) {
        return std::nullopt;
    }
    ItemInfo item{};
    if (platform::sys::Lstat(posixName->c_str(), &item.self) != 0) {
        FailLookup(*posixName);
        return std::nullopt;
    }
    item.link = S_ISLNK(item.self.st_mode);
    struct stat target {};
    // Only a link needs the second lookup. When its target is missing or unreachable, that is no
    // failure of Examine: the item is reported as a link that is not a folder.
    item.folder = item.link ? platform::sys::Stat(posixName->c_str(), &target) == 0 && S_ISDIR(target.st_mode)
                            : S_ISDIR(item.self.st_mode);
    return item;
}

FILETIME FileTimeOf(const struct timespec& time) {
    // 100-nanosecond intervals since 1601-01-01.
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11'644'473'600ULL;
    // The unsigned sum also serves times before 1970: a tv_sec of -1 wraps round to 11,644,473,599
    // seconds since 1601. Nanoseconds are cut to whole ticks, so 250 of them add 2.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.tv_sec) + kSecondsFrom1601To1970) * 10'000'000ULL +
                                static_cast<std::uint64_t>(time.tv_nsec) / 100;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

WIN32_FILE_ATTRIBUTE_DATA AttributeDataOf(const ItemInfo& item) {
    const struct stat& info = item.self;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    data.dwFileAttributes = item.folder ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (item.link) {
        data.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    // FILE_ATTRIBUTE_NORMAL is only valid on its own, so it is set only when no other attribute
    // applies.
    if (data.dwFileAttributes == 0) {
        data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    // This is the time of the last status change, as struct stat carries no creation time. It can
    // therefore be later than the last write, for example after a change of permissions.
    data.ftCreationTime = FileTimeOf(info.st_ctim);
    data.ftLastAccessTime = FileTimeOf(info.st_atim);
    data.ftLastWriteTime = FileTimeOf(info.st_mtim);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A file of 5 GiB, 0x140000000 bytes, gives a high part of 1 and a low part of 0x40000000.
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    return data;
}

// Holds no position, since a search delivers its single item at once. The separate type is what
// lets FindClose tell these handles from those of other objects.
class FileSearch final : public platform::KernelObject {};

// Copies a result by the length protocol of the path-name functions: the
// length without terminator when it fits, else the size needed with it.
DWORD DeliverName(std::u16string_view name, LPWSTR buffer, DWORD bufferLength) {
    // "abc" needs a buffer of 4: with 4 the result is 3, with 3 it is 4 and nothing is written. A
    // caller sees from a result larger than the name's length that it did not fit; no last error
    // is set.
    if (buffer == nullptr || bufferLength <= name.size()) {
        return static_cast<DWORD>(name.size() + 1);
    }
    // The ranges may overlap, because SameNameIfExists passes on the caller's own name, which may
    // lie in the very buffer to be filled.
    std::memmove(buffer, name.data(), name.size() * sizeof(char16_t));
    buffer[name.size()] = u'\0';
    return static_cast<DWORD>(name.size());
}

// Takes the drive letter and every backslash directly after it: 3 for C:\a, 2 for C:a, 2 for
// \\server and 0 for a plain name. A forward slash does not count.
std::size_t RootLength(std::u16string_view path) {
    std::size_t root = HasDriveLetter(path) ? 2 : 0;
    while (root < path.size() && path[root] == u'\\') {
        ++root;
    }
    return root;
}

// Drops "." components and lets ".." remove the component before it,
// never climbing above the root. Separators are backslashes.
std::u16string WithoutDotComponents(std::u16string_view path) {
    const std::size_t rootLength = RootLength(path);
    std::vector<std::u16string_view> kept;
    std::u16string_view rest = path.substr(rootLength);
    while (!rest.empty()) {
        const auto end = std::min(rest.find(u'\\'), rest.size());
        const std::u16string_view component = rest.substr(0, end);
        // The last component has no separator after it, so the step is limited to what is left;
        // remove_prefix must not go beyond the end of the view.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (component == u"..") {
            // With nothing left to remove, ".." is dropped, even in a path without a root: ..\a
            // becomes a.
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (component != u".") {
            kept.push_back(component);
        }
    }
    std::u16string result(path.substr(0, rootLength));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        result += i == 0 ? std::u16string_view() : std::u16string_view(u"\\");
        result += kept[i];
    }
    // The loop yields no empty component for a final backslash, so it is put back here. When
    // nothing was kept, the root already stands as it was, and testing that first also keeps
    // back() away from an empty path.
    if (!kept.empty() && path.back() == u'\\') {
        result += u'\\';
    }
    return result.empty() ? std::u16string(u"\\") : result;
}

std::u16string CurrentFolder() {
    // Given a null buffer, getcwd allocates one with malloc, hence the release through free. An
    // empty result means failure, with the cause in errno for the caller.
    std::unique_ptr<char, decltype(&std::free)> folder(platform::sys::Getcwd(nullptr, 0), &std::free);
    return folder ? platform::WindowsFormFromPosix(folder.get()) : std::u16string();
}

std::string AbsoluteFileName(const std::string& name) {
    // realpath follows symbolic links and needs the item to exist, so a name that cannot be
    // resolved comes back empty.
    std::unique_ptr<char, decltype(&std::free)> resolved(platform::sys::Realpath(name.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// Absolute file names of the modules whose loading the platform saw, by
// load address.
struct ModuleFiles {
    std::mutex lock;
    std::map<HMODULE, std::string> names;
};

ModuleFiles& RememberedModuleFiles() {
    // Never destroyed, so that modules can still be looked up or forgotten while static objects
    // are torn down at exit.
    static auto* files = new ModuleFiles;
    return *files;
}

// The absolute POSIX name of the module holding the address `module`.
std::string ModuleAbsoluteName(HMODULE module) {
    if (module == nullptr) {
        return AbsoluteFileName("/proc/self/exe");
    }
    Dl_info info{};
    link_map* map = nullptr;
    // Any address inside a module will do: the loader finds the module and reports its load
    // address in dli_fbase, which is the key of the remembered names. An address in no module
    // gives an empty name.
    if (dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
        return {};
    }
    {
        auto& files = RememberedModuleFiles();
        std::lock_guard guard(files.lock);
        if (const auto found = files.names.find(info.dli_fbase); found != files.names.end()) {
            return found->second;
        }
    }
    // The main program's entry has no name of its own. Other names are as
    // the loader was given them, so a relative one is only as good as the
    // current folder.
    return AbsoluteFileName(map->l_name[0] == '\0' ? std::string("/proc/self/exe") : std::string(map->l_name));
}

DWORD SameNameIfExists(LPCWSTR name, LPWSTR buffer, DWORD bufferLength) {
    // Examine refuses a null name and sets the last error, so the name can be read below. The
    // caller's spelling is returned as it was given, long prefix included.
    if (!Examine(name)) {
        return 0;
    }
    return DeliverName(name, buffer, bufferLength);
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* findData) {
    if (platform::InjectedFailure(platform::Api::FindFirstFileW)) {
        return INVALID_HANDLE_VALUE;
    }
    if (findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const auto info = Examine(fileName);
    if (!info) {
        return INVALID_HANDLE_VALUE;
    }
    // Examine has succeeded, so fileName is not null.
    const std::u16string_view name(fileName);
    const auto lastSeparator = name.find_last_of(u"\\/");
    const std::u16string_view itemName = lastSeparator == std::u16string_view::npos ? name
                                                                                    : name.substr(lastSeparator + 1);
    // Like Windows, a name that ends in a separator names no item.
    if (itemName.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const WIN32_FILE_ATTRIBUTE_DATA data = AttributeDataOf(*info);
    *findData = WIN32_FIND_DATAW{};
    findData->dwFileAttributes = data.dwFileAttributes;
    findData->ftCreationTime = data.ftCreationTime;
    findData->ftLastAccessTime = data.ftLastAccessTime;
    findData->ftLastWriteTime = data.ftLastWriteTime;
    findData->nFileSizeHigh = data.nFileSizeHigh;
    findData->nFileSizeLow = data.nFileSizeLow;
    // copy() writes no terminator; it comes from the structure having been cleared above, with the
    // last unit left untouched.
    itemName.substr(0, MAX_PATH - 1).copy(findData->cFileName, MAX_PATH - 1);
    return platform::RegisterHandle(std::make_shared<FileSearch>());
}

BOOL FindClose(HANDLE findHandle) {
    if (platform::InjectedFailure(platform::Api::FindClose)) {
        return FALSE;
    }
    // The type is checked first, so a handle of another kind is refused and stays open. The second
    // test catches a handle that another thread closed in between.
    if (!platform::LookupHandleAs<FileSearch>(findHandle) || !platform::UnregisterHandle(findHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
    if (platform::InjectedFailure(platform::Api::GetFileAttributesExW)) {
        return FALSE;
    }
    if (level != GetFileExInfoStandard || information == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto info = Examine(fileName);
    if (!info) {
        return FALSE;
    }
    *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information) = AttributeDataOf(*info);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (platform::InjectedFailure(platform::Api::GetModuleFileNameW)) {
        return 0;
    }
    const std::string absolute = ModuleAbsoluteName(module);
    if (absolute.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const std::u16string name = platform::WindowsFormFromPosix(absolute);
    if (size == 0 || fileName == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Strictly less, to leave room for the terminator. A name of 10 units in a buffer of 10 is cut
    // to 9 and the result is 10, so a result equal to `size` tells the caller that the name was
    // cut.
    if (name.size() < size) {
        name.copy(fileName, name.size());
        fileName[name.size()] = u'\0';
        return static_cast<DWORD>(name.size());
    }
    // Windows cuts the name, terminates it and reports the full buffer.
    name.copy(fileName, size - 1);
    fileName[size - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
    if (platform::InjectedFailure(platform::Api::GetFullPathNameW)) {
        return 0;
    }
    if (fileName == nullptr || *fileName == u'\0') {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    // Separators in a row count as one, past the two of a UNC root.
    std::u16string name;
    for (const char16_t* c = fileName; *c != u'\0'; ++c) {
        const bool separator = IsSeparator(*c);
        // C:\\a//b becomes C:\a\b, while both leading backslashes of \\server stay because the
        // name is still shorter than two units when they are added. Slashes turn into backslashes
        // here, which the later steps depend on, as they split at backslashes only.
        if (!separator || name.size() < 2 || name.back() != u'\\') {
            name += separator ? u'\\' : *c;
        }
    }
    if (IsRelative(name.c_str())) {
        const std::u16string folder = CurrentFolder();
        if (folder.empty()) {
            platform::FailWithErrno();
            return 0;
        }
        name = folder + u'\\' + name;
    }
    const std::u16string full = WithoutDotComponents(name);
    const DWORD result = DeliverName(full, buffer, bufferLength);
    // Equal only when the name was delivered, since a buffer that is too small yields size + 1. In
    // that case filePart is left as it was, because it would point into a buffer without the name.
    if (filePart != nullptr && result == full.size()) {
        const auto lastBackslash = full.rfind(u'\\');
        *filePart = lastBackslash + 1 == full.size() ? nullptr : buffer + lastBackslash + 1;
    }
    return result;
}

DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength) {
    if (platform::InjectedFailure(platform::Api::GetLongPathNameW)) {
        return 0;
    }
    return SameNameIfExists(shortPath, longPath, bufferLength);
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength) {
    if (platform::InjectedFailure(platform::Api::GetShortPathNameW)) {
        return 0;
    }
    return SameNameIfExists(longPath, shortPath, bufferLength);
}

BOOL PathIsURLW(LPCWSTR path) {
    // The fault table is consulted before the null test, so that calls with null are counted too.
    if (platform::InjectedFailure(platform::Api::PathIsURLW) || path == nullptr) {
        return FALSE;
    }
    // A scheme: a letter, then letters, digits, "+", "-" or "."; at least two
    // characters, so that a drive letter is no scheme.
    const std::u16string_view text(path);
    const auto colon = text.find(u':');
    // The colon of C: is at index 1 and is refused; that of http: is at 4. Only the scheme is
    // judged, and whatever follows the colon is ignored.
    if (colon == std::u16string_view::npos || colon < 2 || !IsAsciiLetter(text[0])) {
        return FALSE;
    }
    for (const char16_t c : text.substr(0, colon)) {
        if (!IsAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL PathIsRelativeW(LPCWSTR path) {
    if (platform::InjectedFailure(platform::Api::PathIsRelativeW)) {
        // An injected failure answers TRUE here, unlike in the neighbouring functions, so a test
        // sees it as "relative".
        return TRUE;
    }
    return IsRelative(path) ? TRUE : FALSE;
}

BOOL PathCanonicalizeW(LPWSTR buffer, LPCWSTR path) {
    if (platform::InjectedFailure(platform::Api::PathCanonicalizeW)) {
        return FALSE;
    }
    if (buffer == nullptr || path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string_view text(path);
    // The function is given no buffer length, so the caller's buffer must hold MAX_PATH units.
    // Input and result are each held to one less, for the terminator.
    if (text.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    const std::u16string canonical = WithoutDotComponents(text);
    if (canonical.size() >= MAX_PATH) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The result is complete in its own string before the buffer is touched, so `buffer` and
    // `path` may be the same.
    canonical.copy(buffer, canonical.size());
    buffer[canonical.size()] = u'\0';
    return TRUE;
}

namespace platform {

void RememberModuleFile(HMODULE base, const char* loadedName) {
    // Resolved now, while a relative name still fits the current folder it was loaded from, and
    // before the lock is taken, so that lookups do not wait for the file system.
    std::string absolute = loadedName == nullptr ? std::string() : AbsoluteFileName(loadedName);
    if (absolute.empty()) {
        return;  // the loader's name is then all there is
    }
    auto& files = RememberedModuleFiles();
    std::lock_guard guard(files.lock);
    // A name already held for this address is replaced.
    files.names[base] = std::move(absolute);
}

void ForgetModuleFile(HMODULE base) {
    auto& files = RememberedModuleFiles();
    std::lock_guard guard(files.lock);
    // Needed when a module goes, because another one may later be loaded at the same address and
    // would be given the old name. An address that was never remembered is no error.
    files.names.erase(base);
}

}  // namespace platform
