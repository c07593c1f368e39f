/*
 * Escapes UTF-8 URL text, and turns Windows paths into full paths with long names. Escaping runs
 * two byte-table passes and then two repairs, which search for escapes and so must come after the
 * passes. The path functions ask the system through one size-then-fill helper whose empty optional
 * means failure, and CanonicalLongPath turns such a failure into a fallback text. Module paths go
 * through CanonicalLongPath as well.
 */
#include "paths/url_path_helpers.h"

#include <array>
#include <cstdio>
#include <optional>

#include "paths/replace_all.h"

namespace tarnwick {
namespace {

using ByteClass = std::array<bool, 256>;  // true: the byte is copied as it is

constexpr ByteClass AsciiOnly() {
    ByteClass copied{};
    for (int b = 0; b < 0x80; ++b) {
        copied[b] = true;
    }
    return copied;
}

// '%' (0x25) lies inside the second range, so EscapePass reaches its check for existing escapes.
// The gaps leave out, among others, space, '#', '?', '[', '\' and ']', which come out escaped.
constexpr ByteClass UrlSafe() {
    ByteClass copied{};
    const auto copyRange = [&copied](int first, int last) {
        for (int b = first; b <= last; ++b) {
            copied[b] = true;
        }
    };
    copyRange(0x21, 0x21);
    copyRange(0x24, 0x3A);
    copyRange(0x3D, 0x3D);
    copyRange(0x40, 0x5A);
    copyRange(0x5F, 0x5F);
    copyRange(0x61, 0x7A);
    copyRange(0x7E, 0x7E);
    return copied;
}

constexpr ByteClass kPass1 = AsciiOnly();
constexpr ByteClass kPass2 = UrlSafe();

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

void AppendEscape(std::string& out, unsigned char byte) {
    // Room for '%', two hex digits and the terminator; an unsigned byte never needs more, so 0xC3
    // gives "%C3".
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", byte);
    out += escape;
}

// A percent sign survives only as the start of an existing escape, so earlier
// escapes stay intact while a stray one cannot change the meaning of the URL.
std::string EscapePass(std::string_view text, const ByteClass& copied, bool keepEscapes) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        bool copy = copied[byte];
        if (copy && keepEscapes && byte == '%') {
            // Both digits must lie inside the text: "a%20b" keeps its escape, while "100%" becomes
            // "100%25".
            copy = i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]);
        }
        if (copy) {
            out += static_cast<char>(byte);
        } else {
            AppendEscape(out, byte);
        }
    }
    return out;
}

void UnescapeFileBackslash(std::string& url) {
    constexpr std::string_view kEscapedBackslash = "file:///%5C";
    if (url.compare(0, kEscapedBackslash.size(), kEscapedBackslash) == 0 &&
        (url.size() <= 12 || url.find('%', 12) == std::string::npos)) {
        ReplaceAll<char>(url, kEscapedBackslash, "file://");
    }
    ReplaceAll<char>(url, "file:////%5C", "file://");
}

// The brackets of a literal IPv6 host must stay brackets; brackets anywhere
// after the host stay escaped.
void RestoreIpv6Host(std::string& url) {
    constexpr std::string_view kOpening = "://%5B";
    const auto opening = url.find(kOpening);
    if (opening == std::string::npos || opening == 0) {
        return;
    }
    const auto slash = url.find('/', opening + kOpening.size());
    if (slash == std::string::npos) {
        return;
    }
    std::string head = url.substr(0, slash + 1);
    if (head.find("%5D:", 1) == std::string::npos && head.find("%5D/", 1) == std::string::npos) {
        return;
    }
    ReplaceAll<char>(head, kOpening, "://[");
    ReplaceAll<char>(head, "%5D/", "]/");
    ReplaceAll<char>(head, "%5D:", "]:");
    url = head + url.substr(slash + 1);
}

// The usual two-call protocol of the path-name functions: learn the size,
// then fill a buffer of that size. Empty when either call fails.
template <class Call>
std::optional<std::u16string> AskTwice(Call call) {
    const DWORD needed = call(nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    std::u16string buffer(needed, u'\0');
    const DWORD length = call(buffer.data(), needed);
    // On success the second call returns the length without the terminator, which is below the
    // size asked for; a larger value means the name grew between the calls.
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    buffer.resize(length);
    return buffer;
}

std::optional<std::u16string> FullPathName(const std::u16string& path) {
    return AskTwice(
        [&path](char16_t* buffer, DWORD size) { return GetFullPathNameW(path.c_str(), size, buffer, nullptr); });
}

std::optional<std::u16string> LongPathName(const std::u16string& path) {
    return AskTwice([&path](char16_t* buffer, DWORD size) { return GetLongPathNameW(path.c_str(), buffer, size); });
}

std::optional<std::u16string> ShortPathName(const std::u16string& path) {
    return AskTwice([&path](char16_t* buffer, DWORD size) { return GetShortPathNameW(path.c_str(), buffer, size); });
}

// Going through the short name and back yields every component as stored.
std::optional<std::u16string> StoredLongName(const std::u16string& longName) {
    const auto shortName = ShortPathName(longName);
    return shortName ? LongPathName(*shortName) : std::nullopt;
}

}  // namespace

std::string EscapeUrl(std::string_view url) {
    url = url.substr(0, url.find('\0'));
    // The first pass escapes non-ASCII bytes, the second unsafe ASCII, keeping the escapes just
    // made: byte 0xC3 becomes "%C3" and stays so.
    std::string escaped = EscapePass(EscapePass(url, kPass1, false), kPass2, true);
    UnescapeFileBackslash(escaped);
    RestoreIpv6Host(escaped);
    return escaped;
}

std::u16string ModuleFilePath(HMODULE module) {
    std::u16string buffer(520, u'\0');
    DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A return equal to the buffer size means the path was cut, so the buffer grows from 520 to
    // 780 and on until path and terminator fit.
    while (length == buffer.size()) {
        buffer.assign(buffer.size() + 260, u'\0');
        length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    if (length == 0) {
        return {};
    }
    return CanonicalLongPath(std::u16string_view(buffer.c_str()));
}

std::u16string ModuleFolder(HMODULE module) {
    const std::u16string file = ModuleFilePath(module);
    const auto lastBackslash = file.rfind(u'\\');
    return lastBackslash == std::u16string::npos
               ? std::u16string()
               : CanonicalLongPath(std::u16string_view(file).substr(0, lastBackslash + 1));
}

// The long-name lookups need an item on disk, so an absolute path to a missing one comes back as
// given. A relative path returns as the full path without such a lookup.
std::u16string CanonicalLongPath(std::u16string_view pathView) {
    const std::u16string path(pathView);
    if (path.empty()) {
        return path;
    }
    // PathIsRelativeW takes a URL for a relative path, so URLs are ruled out first; otherwise the
    // current folder would be put before them.
    if (!PathIsURLW(path.c_str()) && PathIsRelativeW(path.c_str())) {
        return FullPathName(path).value_or(path);
    }
    char16_t canonical[MAX_PATH];
    // Fails for a path that does not fit MAX_PATH; the code below then looks up the path as given.
    // When only the short-name trip fails, that code keeps the long name, while this branch
    // returns the caller's text.
    if (PathCanonicalizeW(canonical, path.c_str())) {
        const auto longName = LongPathName(canonical);
        if (!longName) {
            return path;
        }
        return StoredLongName(*longName).value_or(path);
    }
    const auto longName = LongPathName(path);
    if (!longName) {
        return path;
    }
    return StoredLongName(*longName).value_or(*longName);
}

}  // namespace tarnwick
