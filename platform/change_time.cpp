#include "platform/change_time.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "syscalls.h"

namespace platform {
namespace {

// Nobody else's: one left behind by a stop between its two steps is removed
// by the next touch.
constexpr const char* kAttribute = "user.tarnwick.touch";

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<FileState> ReadFileState(const std::string& path) {
    struct stat info {};
    if (sys::Lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileState{
        .identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
        .changedNs = Nanoseconds(info.st_ctim),
        .modifiedNs = Nanoseconds(info.st_mtim),
        .size = static_cast<std::uint64_t>(info.st_size),
        .mode = info.st_mode,
        .owner = info.st_uid,
        .group = info.st_gid,
        .links = static_cast<std::uint64_t>(info.st_nlink),
    };
}

std::optional<FileState> TouchChangeTime(const std::string& path) {
    // Made only when absent, so no attribute of the same name is ever
    // overwritten; one that is there already is ours, and removing it alone
    // moves the change time as well.
    const bool made = sys::Lsetxattr(path.c_str(), kAttribute, "", 0, XATTR_CREATE) == 0;
    if (!made && errno != EEXIST) {
        return std::nullopt;
    }
    if (sys::Lremovexattr(path.c_str(), kAttribute) != 0 && !made) {
        return std::nullopt;
    }
    return ReadFileState(path);
}

}  // namespace platform
