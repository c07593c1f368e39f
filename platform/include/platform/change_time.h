// A file's change time as a way to make programs that watch its folder look
// at it again, without changing anything they or anyone else reads from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_facts.h"

namespace platform {

// Everything a change to a file moves, the change time first: a file whose
// state is as before has not been changed since (a change within the same
// tick of a coarse clock still moves its times, size, mode or owner).
struct FileState {
    FileIdentity identity;
    std::int64_t changedNs = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t links = 0;
    friend bool operator==(const FileState&, const FileState&) = default;
};

// The state of `path` itself (a symbolic link is not followed); nothing when
// it cannot be read.
std::optional<FileState> ReadFileState(const std::string& path);

// Sets a user extended attribute of `path` and removes it at once, so that
// only its change time moves and a watch on its folder reports an attribute
// change (inotify's IN_ATTRIB); content, modification time, mode and owner
// stay. A symbolic link is not followed. The state afterwards, or nothing
// (errno says why) where the system refuses: no write permission, a file
// system without user attributes, a read-only mount, a link.
std::optional<FileState> TouchChangeTime(const std::string& path);

}  // namespace platform
