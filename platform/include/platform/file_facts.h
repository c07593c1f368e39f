// What the system records about a file: its kind, its owner, its permission
// bits and which file it is, and what this user may do with it.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Which file a name stands for: the device and inode behind it, the same for
// every name of one file (links, bind mounts, /proc/self/root).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

struct FileFacts {
    bool folder = false;
    std::uint32_t owner = 0;        // the owning user's id
    std::uint32_t permissions = 0;  // the permission bits, as chmod takes them (at most 07777)
    FileIdentity identity;
};

enum class Links { Follow, Keep };

// The facts of `path`; with Links::Keep those of a symbolic link itself.
// Nothing when they cannot be read (errno says why).
std::optional<FileFacts> ReadFileFacts(const std::string& path, Links links);

struct Access {
    bool read = false;
    bool write = false;
    bool execute = false;
};

// True when this user may do all of `wanted` with `path`, judged as the
// system judges the user who started this process.
bool MayAccess(const std::string& path, Access wanted);

}  // namespace platform
