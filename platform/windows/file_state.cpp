// What the status cache program reads of files on Windows: which file a name
// stands for (its volume and file index) and what a change to it moves.
#include <cerrno>

#include "long_name.h"
#include "platform/change_time.h"
#include "platform/file_facts.h"
#include "platform/owned_handle.h"
#include "platform/windows.h"

namespace platform {
namespace {

// Facts only: neither the data nor the attributes are read or written.
OwnedHandle OpenForFacts(const std::string& path, Links links) {
    OwnedHandle file(INVALID_HANDLE_VALUE);
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Keep ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    file.Reset(CreateFileW(windows::LongName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file.Valid()) {
        errno = ENOENT;
    }
    return file;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& facts) {
    return {facts.dwVolumeSerialNumber,
            (std::uint64_t{facts.nFileIndexHigh} << 32) | std::uint64_t{facts.nFileIndexLow}};
}

std::int64_t Nanoseconds(const LARGE_INTEGER& time) { return time.QuadPart * 100; }

}  // namespace

std::optional<FileFacts> ReadFileFacts(const std::string& path, Links links) {
    const OwnedHandle file = OpenForFacts(path, links);
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &facts)) {
        return std::nullopt;
    }
    // Windows keeps owners and rights in security descriptors, which no
    // caller here reads: the owner and permission bits stay 0.
    FileFacts result;
    result.folder = (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    result.identity = IdentityOf(facts);
    return result;
}

std::optional<FileState> ReadFileState(const std::string& path) {
    const OwnedHandle file = OpenForFacts(path, Links::Keep);
    BY_HANDLE_FILE_INFORMATION facts{};
    FILE_BASIC_INFO times{};
    if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &facts) ||
        !GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &times, sizeof times)) {
        return std::nullopt;
    }
    FileState state;
    state.identity = IdentityOf(facts);
    state.changedNs = Nanoseconds(times.ChangeTime);
    state.modifiedNs = Nanoseconds(times.LastWriteTime);
    state.size = (std::uint64_t{facts.nFileSizeHigh} << 32) | std::uint64_t{facts.nFileSizeLow};
    state.mode = facts.dwFileAttributes;
    state.links = facts.nNumberOfLinks;
    return state;
}

// A file manager on Windows hears of an item through its folder's change
// notices, and moving the change time alone raises none: the host's own
// refresh is the way there, so nothing of the user's files is written.
std::optional<FileState> TouchChangeTime(const std::string&) {
    errno = ENOTSUP;
    return std::nullopt;
}

}  // namespace platform
