/*
 * Answers two questions about a path, what it is and whether this process may use it, through the
 * layer's system calls.
 */
#include "platform/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "syscalls.h"

namespace platform {

std::optional<FileFacts> ReadFileFacts(const std::string& path, Links links) {
    struct stat info {};
    const int result = links == Links::Follow ? sys::Stat(path.c_str(), &info) : sys::Lstat(path.c_str(), &info);
    if (result != 0) {
        return std::nullopt;
    }
    return FileFacts{.folder = S_ISDIR(info.st_mode),
                     .owner = info.st_uid,
                     .permissions = info.st_mode & 07777u,
                     .identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}};
}

bool MayAccess(const std::string& path, Access wanted) {
    // With nothing wanted the mode is 0, which is F_OK, so the check only asks whether the item
    // exists.
    const int mode = (wanted.read ? R_OK : 0) | (wanted.write ? W_OK : 0) | (wanted.execute ? X_OK : 0);
    return sys::Faccessat(AT_FDCWD, path.c_str(), mode, 0) == 0;
}

}  // namespace platform
