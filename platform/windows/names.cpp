// On Windows a name is already in the form Windows and Subversion's
// libraries take, so the translations the POSIX layer makes fall away.
#include "platform/posix.h"
#include "platform/utf.h"

namespace platform {

std::string PosixPathFromWindows(std::u16string_view windowsName) { return Utf8(windowsName); }

std::u16string WindowsFormFromPosix(std::u16string_view posixName) { return std::u16string(posixName); }

std::u16string WindowsFormFromPosix(std::string_view posixName) { return Utf16(posixName); }

// APR takes and gives UTF-8 names on Windows whatever the C locale says.
ScopedUtf8Locale::ScopedUtf8Locale() = default;
ScopedUtf8Locale::~ScopedUtf8Locale() = default;

}  // namespace platform
