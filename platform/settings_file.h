// What the registry file and private-profile files have in common: a file a
// person writes, read whole and capped, made of lines with blanks around.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// One read of a settings file, with what a replacement must keep or check.
struct SettingsFile {
    bool exists = false;  // a missing file reads as empty content
    std::string bytes;
    struct stat info {};
};

// What a file longer than the limit reads as: nothing (a file that is to be
// rewritten must be had whole), or its first `limit` bytes.
enum class Beyond { Refuse, Cut };

// The file, or nothing with the last error set: ERROR_INVALID_DATA for what
// is not a regular file (a pipe or a device might never end) or, with
// Beyond::Refuse, is longer than `limit` bytes (whatever lies beyond is not a
// file a person wrote); else the error of the failed call. The open does not
// wait, so a pipe given as the file cannot hold up a start.
std::optional<SettingsFile> ReadSettingsFile(const std::string& path, std::size_t limit, Beyond beyond);
// The same of a file already open for reading at its start (a missing file
// cannot be told apart here).
std::optional<SettingsFile> ReadOpenSettingsFile(int fd, std::size_t limit, Beyond beyond);

// The file a write changes: `path`, or the file its symbolic link names, so
// the link survives. A link to nothing is not followed to create a file
// wherever it points. Nothing, with the last error set, when neither can be
// told.
std::optional<std::string> WriteTarget(const std::string& path);

// Whether a new file may stand in for `target`, read as `content`: one that
// is read-only would be written and one with hard links split from its other
// names, so neither is (ERROR_ACCESS_DENIED).
bool MayReplace(const std::string& target, const SettingsFile& content);

// Whether `target` still is the file that was read, with the same bytes (up
// to `limit` of them).
bool StillAsRead(const std::string& target, const SettingsFile& read, std::size_t limit);

// A file of a name no one could foresee, made in the folder of `beside` (so
// that a rename puts it in place in one step) as `prefix` followed by six
// random letters, never through a symbolic link; removed unless it was put
// in place. Made with `mode` as any new file there is made with it.
class TemporaryFile {
public:
    TemporaryFile(const std::string& beside, const std::string& prefix, mode_t mode);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The content, durably, with the given permissions if any; false with
    // errno set.
    bool Write(const std::string& content, std::optional<mode_t> mode);

    // Renames the file to `target`; unless `replace`, only while nothing
    // has that name (EEXIST otherwise, whatever the name is: a symbolic
    // link there is not followed). False with errno set.
    bool MoveTo(const std::string& target, bool replace);

    // Swaps the file with `target` in one step: the file takes the target's
    // name, and this object holds (and removes in the end) whatever stood
    // there, also when it is not the file that was last looked at. False
    // with errno set, EINVAL where the file system cannot swap names.
    bool SwapWith(const std::string& target);

    // What this object holds, read as ReadSettingsFile reads it.
    std::optional<SettingsFile> Read(std::size_t limit) const;

private:
    std::string m_name;
    UniqueFd m_fd;
};

template <class Char>
bool IsBlank(Char c) {
    return c == Char(' ') || c == Char('\t') || c == Char('\r');
}

// The text without spaces, tabs and carriage returns at its end.
template <class Char>
std::basic_string_view<Char> TrimTrailingBlanks(std::basic_string_view<Char> text) {
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The text without spaces, tabs and carriage returns at either end.
template <class Char>
std::basic_string_view<Char> TrimBlanks(std::basic_string_view<Char> text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    return TrimTrailingBlanks(text);
}

}  // namespace platform
