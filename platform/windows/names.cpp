// On Windows the Subversion library's own form of a name is the Windows form
// with slashes for separators ("Z:/wc/a.txt"), and it reports names that way;
// a backslash is always a separator here, never part of a name.
#include <algorithm>

#include "long_name.h"
#include "platform/path_facts.h"
#include "platform/posix.h"
#include "platform/utf.h"

namespace platform {

std::string PosixPathFromWindows(std::u16string_view windowsName) {
    constexpr std::u16string_view kLongPrefix = u"\\\\?\\";
    constexpr std::u16string_view kLongShare = u"UNC\\";
    std::u16string name;
    if (windowsName.starts_with(kLongPrefix)) {
        windowsName.remove_prefix(kLongPrefix.size());
        if (windowsName.starts_with(kLongShare)) {
            windowsName.remove_prefix(kLongShare.size());
            name = u"\\\\";
        }
    }
    name += windowsName;
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return Utf8(name);
}

std::u16string WindowsFormFromPosix(std::u16string_view posixName) {
    std::u16string name(posixName);
    std::replace(name.begin(), name.end(), u'/', u'\\');
    return name;
}

std::u16string WindowsFormFromPosix(std::string_view posixName) { return WindowsFormFromPosix(Utf16(posixName)); }

}  // namespace platform

namespace platform::windows {

std::u16string LongName(std::string_view path) {
    const std::u16string name = WindowsFormFromPosix(path);
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (name.starts_with(u"\\\\?\\") || RootLength(slashed) == 0) {
        return name;
    }
    if (name.starts_with(u"\\\\")) {
        return u"\\\\?\\UNC\\" + name.substr(2);
    }
    return u"\\\\?\\" + name;
}

}  // namespace platform::windows

namespace platform {

// APR takes and gives UTF-8 names on Windows whatever the C locale says.
ScopedUtf8Locale::ScopedUtf8Locale() = default;
ScopedUtf8Locale::~ScopedUtf8Locale() = default;

}  // namespace platform
