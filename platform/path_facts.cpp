/*
 * Answers questions about paths by asking the file system afresh on each call, except for the
 * root's length, which is read from the text alone.
 */
#include "platform/path_facts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "syscalls.h"

namespace platform {
namespace {

// Symbolic links are followed, so a link to a folder counts as one; a failed look gives nullopt,
// which equals neither kind.
std::optional<mode_t> KindOf(const std::string& path) {
    struct stat info {};
    return sys::Stat(path.c_str(), &info) == 0 ? std::optional(info.st_mode & S_IFMT) : std::nullopt;
}

}  // namespace

std::size_t RootLength(std::string_view path) { return path.starts_with('/') ? 1 : 0; }

std::optional<std::string> RealPath(const std::string& path) {
    // Given no buffer, realpath allocates the result, which must go back through free.
    const std::unique_ptr<char, decltype(&std::free)> real(sys::Realpath(path.c_str(), nullptr), &std::free);
    return real ? std::optional<std::string>(real.get()) : std::nullopt;
}

bool IsFolder(const std::string& path) { return KindOf(path) == S_IFDIR; }

bool IsRegularFile(const std::string& path) { return KindOf(path) == S_IFREG; }

}  // namespace platform
