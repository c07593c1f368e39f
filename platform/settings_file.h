// What the registry file and private-profile files have in common: a file a
// person writes, read whole and capped, made of lines with blanks around.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
