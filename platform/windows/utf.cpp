// Whole-text conversion through Windows' own UTF-8 code page, which turns
// malformed input into U+FFFD as the POSIX layer does.
#include <string>

#include "platform/utf.h"
#include "platform/windows.h"

namespace platform {
namespace {

// Measures first, then converts into a string of exactly that size. The explicit length keeps
// embedded nulls and adds no closing one. Empty text skips the call, which takes a zero length as
// an error; a failed measurement gives an empty string too.
std::string InCodePage(UINT codePage, std::u16string_view text) {
    const int units = static_cast<int>(text.size());
    const int needed =
        text.empty() ? 0 : WideCharToMultiByte(codePage, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) {
        WideCharToMultiByte(codePage, 0, text.data(), units, out.data(), needed, nullptr, nullptr);
    }
    return out;
}

}  // namespace

std::string Utf8(std::u16string_view text) { return InCodePage(CP_UTF8, text); }

// Characters the system's code page lacks are replaced, so this cannot always be undone.
std::string NarrowSystemText(std::string_view text) { return InCodePage(CP_ACP, Utf16(text)); }

// Measures and converts likewise: the two bytes of "é" become one unit.
std::u16string Utf16(std::string_view text) {
    const int bytes = static_cast<int>(text.size());
    const int needed = text.empty() ? 0 : MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(needed > 0 ? needed : 0), u'\0');
    if (needed > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, out.data(), needed);
    }
    return out;
}

}  // namespace platform
