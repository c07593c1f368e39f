// What the system records about a file: its kind, its owner and its
// permission bits, and what this user may do with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct FileFacts {
    bool folder = false;
    std::uint32_t owner = 0;        // the owning user's id
    std::uint32_t permissions = 0;  // the permission bits, as chmod takes them (at most 07777)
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
