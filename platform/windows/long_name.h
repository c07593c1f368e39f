// The long form of an absolute name for the system's own calls
// ("\\?\C:\wc\a.txt", "\\?\UNC\server\share\a.txt"): without it those calls
// fail for names beyond 260 characters, and the C library's directory
// functions built on them then read another folder.
#pragma once

#include <string>
#include <string_view>

namespace platform::windows {

// `path` in UTF-8, with either separator between its parts, already
// normalised: the long form takes every part literally. A name that is not
// absolute, or already long, is only given Windows' separators.
std::u16string LongName(std::string_view path);

}  // namespace platform::windows
