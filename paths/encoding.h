// UTF-16 (inside the system) to UTF-8 (at the Subversion library) and back.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Each returns the empty text when the platform refuses the conversion.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace tarnwick
