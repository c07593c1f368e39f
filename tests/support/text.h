// Text conversions the tests need to build inputs and expected values.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix.h"
#include "platform/utf.h"

namespace tarnwick::test {

// UTF-8 to UTF-16 and back; malformed input turns into U+FFFD.
using platform::Utf16;
using platform::Utf8;

// The Windows form the plugin gives a POSIX name: UTF-16, backslashes.
inline std::u16string WindowsForm(std::string_view posixPath) { return platform::WindowsFormFromPosix(posixPath); }

// The bytes of a UTF-16 text in little-endian order, as it travels on the wire.
inline std::string Utf16LeBytes(std::u16string_view text) { return platform::LittleEndianBytes(text); }

}  // namespace tarnwick::test
