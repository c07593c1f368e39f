// Whole-text UTF-8 / UTF-16 conversion for the POSIX side (the platform
// layer itself, the host, tests). Malformed input turns into U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view text);

// UTF-8 text in the code page the system's narrow ("A") functions take names
// in: the same bytes on POSIX, the ANSI code page on Windows (where a
// character that code page lacks becomes a look-alike or "?").
std::string NarrowSystemText(std::string_view text);

// The bytes of UTF-16 units in little-endian order, as files and sockets carry them.
std::string LittleEndianBytes(std::u16string_view text);
// UTF-16 units from little-endian bytes (a final odd byte is ignored).
std::u16string Utf16FromLittleEndian(std::string_view bytes);

}  // namespace platform
