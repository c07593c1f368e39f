// Text as table and TSV output show it: one line, in a form that no other
// text shares, and that cannot steer the terminal it is printed on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::host {

// One UTF-8 sequence: its code point and how many bytes it takes.
struct Utf8Sequence {
    char32_t code;
    std::size_t length;
};

// The well-formed UTF-8 sequence that starts at `at` (shortest form, no
// surrogate, at most U+10FFFF), or nothing.
std::optional<Utf8Sequence> DecodeUtf8At(std::string_view text, std::size_t at);

bool IsValidUtf8(std::string_view text);

// `text` with a backslash written as "\\"; a tab, line feed and carriage
// return as "\t", "\n" and "\r"; any other control byte (below 0x20, and
// 0x7F) and any byte that is not part of well-formed UTF-8 as "\xHH"; and a
// character that is invisible or moves text around (a control, format, line
// or paragraph separator character of Unicode beyond ASCII) as "\u{HHHH}".
// Every other character stays as it is, so ordinary names read as they are,
// and since the backslash is escaped too, two texts never show alike.
std::string ShownText(std::string_view text);

}  // namespace tarnwick::host
