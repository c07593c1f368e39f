// Text conversions the tests need to build inputs and expected values.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::test {

// UTF-8 to UTF-16 and back; malformed input turns into U+FFFD.
std::u16string Utf16(std::string_view utf8);
std::string Utf8(std::u16string_view utf16);

// The Windows form the plugin gives a POSIX name: UTF-16, backslashes.
std::u16string WindowsForm(std::string_view posixPath);

// The bytes of a UTF-16 text in little-endian order, as it travels on the wire.
std::string Utf16LeBytes(std::u16string_view text);

}  // namespace tarnwick::test
