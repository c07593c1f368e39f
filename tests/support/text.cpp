/*
 * Converts test text between UTF-8, UTF-16 and raw bytes; both converters call the Windows API
 * twice, first to measure, then to fill.
 */
#include "tests/support/text.h"

#include "platform/windows.h"

namespace tarnwick::test {

std::u16string Utf16(std::string_view utf8) {
    const int bytes = static_cast<int>(utf8.size());
    // The explicit length means no terminator is counted; empty input or a failed call gives 0 and
    // so an empty string.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(needed > 0 ? needed : 0), u'\0');
    if (needed > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, out.data(), needed);
    }
    return out;
}

std::string Utf8(std::u16string_view utf16) {
    const int units = static_cast<int>(utf16.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) {
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), units, out.data(), needed, nullptr, nullptr);
    }
    return out;
}

// Only separators change, so "/a/b" becomes "\a\b" with no drive added.
std::u16string WindowsForm(std::string_view posixPath) {
    std::u16string form = Utf16(posixPath);
    for (char16_t& c : form) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    return form;
}

std::string Utf16LeBytes(std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) {
        // Low byte first whatever the host's byte order: U+20AC gives AC 20.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

}  // namespace tarnwick::test
